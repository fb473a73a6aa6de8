#include "platform/registry/hive_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kelm::registry {
namespace {

std::atomic<int> busyTimeoutMs{5000};

// Tables: keys form a tree under the root row; values belong to a key and
// keep the order of first writing through their row id. Deleting a key
// removes everything below it through the cascades. Key ids never come
// back (AUTOINCREMENT), so a handle to a deleted key cannot land on a new one.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL, fold TEXT NOT NULL,"
    " UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS key_values("
    " seq INTEGER PRIMARY KEY,"
    " key_id INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL, fold TEXT NOT NULL,"
    " type INTEGER NOT NULL, data BLOB NOT NULL,"
    " UNIQUE(key_id, fold));"
    "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES(1, NULL, '', '');"
    "PRAGMA user_version = 1;";

std::string parentDirectory(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes the folder and its parents; the last one gets the given mode.
bool makeDirectories(const std::string& dir, mode_t mode) {
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::string parent = parentDirectory(dir);
  if (parent != dir && !makeDirectories(parent, 0755)) return false;
  return mkdir(dir.c_str(), mode) == 0 || errno == EEXIST;
}

// Write bits are looked at as well as access(), so a hive made read-only
// with chmod stays read-only for root too, as an administrator means it.
bool writable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & 0222) != 0 && access(path.c_str(), W_OK) == 0;
}

// A file path as the path part of an SQLite URI.
std::string uriPath(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Statement::~Statement() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Statement& Statement::bind(int index, std::int64_t v) {
  sqlite3_bind_int64(stmt_, index, v);
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Statement& Statement::bindBlob(int index, std::string_view bytes) {
  // A zero-length blob still binds as a blob, never as NULL.
  static const char empty = 0;
  sqlite3_bind_blob64(stmt_, index, bytes.empty() ? &empty : bytes.data(), bytes.size(),
                      SQLITE_TRANSIENT);
  return *this;
}

int Statement::step() {
  return sqlite3_step(stmt_);
}

std::int64_t Statement::columnInt(int index) const {
  return sqlite3_column_int64(stmt_, index);
}

std::string Statement::columnText(int index) const {
  const auto* p = sqlite3_column_text(stmt_, index);
  const int n = sqlite3_column_bytes(stmt_, index);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
           : std::string();
}

std::string Statement::columnBlob(int index) const {
  const void* p = sqlite3_column_blob(stmt_, index);
  const int n = sqlite3_column_bytes(stmt_, index);
  return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

std::shared_ptr<HiveStore> HiveStore::open(const std::string& path, bool shared, Status& status) {
  const std::string dir = parentDirectory(path);
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  bool readOnly = false;
  if (exists) {
    readOnly = !writable(path) || !writable(dir);
  } else {
    readOnly = !makeDirectories(dir, shared ? 0755 : 0700) || !writable(dir);
  }

  sqlite3* db = nullptr;
  int rc = SQLITE_OK;
  if (!readOnly) {
    rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  } else if (exists) {
    rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  } else {
    // A hive that does not exist and cannot be made reads as empty.
    rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr);
  }
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    status = rc == SQLITE_CANTOPEN ? Status::AccessDenied : Status::BadDatabase;
    return nullptr;
  }
  std::shared_ptr<HiveStore> store(new HiveStore(db, readOnly));
  // Not shared yet, so no lock: the stores' lock is held here.
  sqlite3_busy_timeout(db, busyTimeoutMs.load());
  status = store->initialise();
  if (status != Status::Success && readOnly && exists) {
    // In a folder we may not write, SQLite cannot make the shared-memory
    // file a WAL database needs; such a hive (the machine's, changed only
    // by an administrator) is then read as it stands on disk.
    store.reset();
    db = nullptr;
    const std::string uri = "file:" + uriPath(path) + "?immutable=1";
    rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_close_v2(db);
      return nullptr;
    }
    store.reset(new HiveStore(db, readOnly));
    status = store->initialise();
  }
  if (status != Status::Success) return nullptr;
  return store;
}

HiveStore::HiveStore(sqlite3* db, bool readOnly)
    : db_(db), readOnly_(readOnly), ownerPid_(getpid()) {}

HiveStore::~HiveStore() {
  // In a forked child the connection and its locks belong to the parent:
  // closing it here could disturb the parent's view of the file, so it is
  // left alone.
  if (getpid() != ownerPid_) return;
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

Status HiveStore::initialise() {
  if (Status st = exec("PRAGMA foreign_keys = ON"); st != Status::Success) return st;
  const bool memory =
      sqlite3_db_filename(db_, "main") == nullptr || *sqlite3_db_filename(db_, "main") == '\0';
  if (readOnly_ && !memory) {
    // An existing hive we may only read: it must be one of ours.
    sqlite3_stmt* probe = nullptr;
    int rc = sqlite3_prepare_v2(db_, "SELECT count(*) FROM keys", -1, &probe, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(probe);
    sqlite3_finalize(probe);
    return rc == SQLITE_ROW ? Status::Success : statusFromSqlite(rc);
  }
  if (!memory) {
    if (Status st = exec("PRAGMA journal_mode = WAL"); st != Status::Success) return st;
    // WAL with NORMAL sync survives any crash of the process; only a power
    // failure can lose the last commits, never consistency.
    if (Status st = exec("PRAGMA synchronous = NORMAL"); st != Status::Success) return st;
    // Room for a whole configuration save before pages spill to the log.
    exec("PRAGMA cache_size = -16384");
  }
  if (Status st = exec("BEGIN IMMEDIATE"); st != Status::Success) return st;
  Status st = exec(kSchema);
  if (st != Status::Success) {
    exec("ROLLBACK");
    return st;
  }
  return exec("COMMIT");
}

void HiveStore::setBusyTimeoutMs(int ms) {
  std::lock_guard lock(mutex_);
  sqlite3_busy_timeout(db_, ms);
}

Statement HiveStore::prepare(const char* sql) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      // Only a programming error in a fixed statement gets here.
      std::abort();
    }
    it = statements_.emplace(sql, stmt).first;
  }
  return Statement(it->second);
}

Status HiveStore::exec(const char* sql) {
  return statusFromSqlite(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr));
}

Status HiveStore::statusFromSqlite(int rc) const {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return Status::Success;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Status::Busy;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return Status::AccessDenied;
    case SQLITE_CONSTRAINT:
      return Status::KeyDeleted;
    case SQLITE_FULL:
    case SQLITE_IOERR:
      return Status::CantWrite;
    default:
      return Status::BadDatabase;
  }
}

Status HiveStore::begin() {
  if (readOnly_) return Status::AccessDenied;
  Status st = depth_ == 0 ? exec("BEGIN IMMEDIATE") : exec("SAVEPOINT nested");
  if (st == Status::Success) ++depth_;
  return st;
}

Status HiveStore::commit() {
  if (depth_ == 0) return Status::InvalidHandle;
  if (depth_ > 1) {
    --depth_;
    return exec("RELEASE nested");
  }
  Status st = exec("COMMIT");
  if (st != Status::Success) {
    exec("ROLLBACK");
  }
  depth_ = 0;
  return st;
}

void HiveStore::rollback() {
  if (depth_ == 0) return;
  if (depth_ > 1) {
    exec("ROLLBACK TO nested");
    exec("RELEASE nested");
  } else {
    exec("ROLLBACK");
  }
  --depth_;
}

bool HiveStore::keyExists(std::int64_t id) {
  auto q = prepare("SELECT 1 FROM keys WHERE id = ?");
  q.bind(1, id);
  return q.step() == SQLITE_ROW;
}

std::optional<HiveStore::Child> HiveStore::findChild(std::int64_t parent, const std::string& fold) {
  auto q = prepare("SELECT id, name FROM keys WHERE parent = ? AND fold = ?");
  q.bind(1, parent).bind(2, fold);
  if (q.step() != SQLITE_ROW) return std::nullopt;
  return Child{q.columnInt(0), q.columnText(1)};
}

bool HiveStore::hasChildren(std::int64_t id) {
  auto q = prepare("SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
  q.bind(1, id);
  return q.step() == SQLITE_ROW;
}

std::optional<std::int64_t> HiveStore::parentOf(std::int64_t id) {
  auto q = prepare("SELECT parent FROM keys WHERE id = ?");
  q.bind(1, id);
  if (q.step() != SQLITE_ROW) return std::nullopt;
  return q.columnInt(0);
}

std::string HiveStore::keyName(std::int64_t id) {
  auto q = prepare("SELECT name FROM keys WHERE id = ?");
  q.bind(1, id);
  return q.step() == SQLITE_ROW ? q.columnText(0) : std::string();
}

WriteScope::WriteScope(HiveStore& store) : store_(store) {
  if (auto failed = store.failedBatch()) {
    status_ = *failed;
    return;
  }
  status_ = store.begin();
  open_ = status_ == Status::Success;
}

WriteScope::~WriteScope() {
  if (open_) store_.rollback();
}

Status WriteScope::commit() {
  if (!open_) return status_;
  open_ = false;
  return store_.commit();
}

namespace {

struct OpenStore {
  std::string path;
  std::shared_ptr<HiveStore> store;
};

std::mutex storesMutex;
OpenStore stores[2];

}  // namespace

std::shared_ptr<HiveStore> storeFor(Hive hive, Status& status) {
  const std::string path = hiveFile(hive);
  std::lock_guard lock(storesMutex);
  OpenStore& slot = stores[hive == Hive::CurrentUser ? 0 : 1];
  if (slot.store && slot.path == path) {
    status = Status::Success;
    return slot.store;
  }
  auto store = HiveStore::open(path, hive == Hive::LocalMachine, status);
  if (store) slot = {path, store};
  return store;
}

void setBusyTimeoutMs(int ms) {
  busyTimeoutMs = ms;
  // A thread in a batch holds its store's lock and may be waiting for the
  // stores' lock, so the two are never held together in the other order.
  std::vector<std::shared_ptr<HiveStore>> open;
  {
    std::lock_guard lock(storesMutex);
    for (auto& slot : stores) {
      if (slot.store) open.push_back(slot.store);
    }
  }
  for (auto& store : open) store->setBusyTimeoutMs(ms);
}

void closeAllHives() {
  // The stores are released outside the lock; a handle may still hold one.
  OpenStore dropped[2];
  std::lock_guard lock(storesMutex);
  for (int i = 0; i < 2; ++i) std::swap(dropped[i], stores[i]);
}

std::string hiveFile(Hive hive) {
  const char* name = hive == Hive::CurrentUser ? "hkcu.db" : "hklm.db";
  if (const char* dir = std::getenv("KELM_REGISTRY_DIR"); dir && *dir) {
    return std::string(dir) + "/" + name;
  }
  if (hive == Hive::LocalMachine) return std::string("/var/lib/kelm/") + name;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    return std::string(xdg) + "/kelm/" + name;
  }
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config/kelm/" + name;
}

}  // namespace kelm::registry
