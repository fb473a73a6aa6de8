#pragma once
// One hive's SQLite database as this process sees it: the connection, its
// prepared statements, and the lock that keeps one thread's batch apart
// from the others. Internal to the registry layer.
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace kelm::registry {

// A cached prepared statement, reset and unbound when the use ends.
class Statement {
 public:
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::int64_t v);
  Statement& bind(int index, std::string_view text);
  Statement& bindBlob(int index, std::string_view bytes);

  int step();  // SQLITE_ROW, SQLITE_DONE or an error code
  std::int64_t columnInt(int index) const;
  std::string columnText(int index) const;
  std::string columnBlob(int index) const;

 private:
  sqlite3_stmt* stmt_;
};

class HiveStore {
 public:
  // Opens or creates the database at path; a file that cannot be written
  // (or does not exist and cannot be made) opens read-only. A missing folder
  // is made private unless the hive is shared by every user.
  static std::shared_ptr<HiveStore> open(const std::string& path, bool shared, Status& status);
  HiveStore(const HiveStore&) = delete;
  HiveStore& operator=(const HiveStore&) = delete;
  ~HiveStore();

  static constexpr std::int64_t kRootId = 1;

  bool readOnly() const { return readOnly_; }
  void setBusyTimeoutMs(int ms);
  std::recursive_mutex& mutex() { return mutex_; }

  Statement prepare(const char* sql);
  Status exec(const char* sql);
  Status statusFromSqlite(int rc) const;

  // Transactions: the outermost is BEGIN IMMEDIATE, the inner ones are
  // savepoints. Callers hold mutex().
  Status begin();
  Status commit();
  void rollback();
  int depth() const { return depth_; }

  // A batch that could not start keeps every change in its scope from
  // reaching the hive alone.
  void pushFailedBatch(Status status) {
    ++failedDepth_;
    failedStatus_ = status;
  }
  void popFailedBatch() { --failedDepth_; }
  std::optional<Status> failedBatch() const {
    if (failedDepth_ > 0) return failedStatus_;
    return std::nullopt;
  }

  // Key lookups. Callers hold mutex().
  bool keyExists(std::int64_t id);
  struct Child {
    std::int64_t id;
    std::string name;
  };
  std::optional<Child> findChild(std::int64_t parent, const std::string& fold);
  bool hasChildren(std::int64_t id);
  std::int64_t lastInsertId() const { return sqlite3_last_insert_rowid(db_); }
  int changes() const { return sqlite3_changes(db_); }
  std::optional<std::int64_t> parentOf(std::int64_t id);
  std::string keyName(std::int64_t id);

 private:
  HiveStore(sqlite3* db, bool readOnly);
  Status initialise();

  sqlite3* db_;
  bool readOnly_;
  std::recursive_mutex mutex_;
  std::map<const char*, sqlite3_stmt*> statements_;
  int depth_ = 0;
  int failedDepth_ = 0;
  int ownerPid_;  // a forked child must not close its parent's connection
  Status failedStatus_ = Status::Success;
};

// A change that needs several statements: its own transaction, or a
// savepoint inside an open batch. Ends rolled back unless committed.
class WriteScope {
 public:
  explicit WriteScope(HiveStore& store);
  WriteScope(const WriteScope&) = delete;
  WriteScope& operator=(const WriteScope&) = delete;
  ~WriteScope();
  Status status() const { return status_; }
  Status commit();

 private:
  HiveStore& store_;
  Status status_;
  bool open_ = false;
};

// The process's store for a hive, opened on first use.
std::shared_ptr<HiveStore> storeFor(Hive hive, Status& status);

}  // namespace kelm::registry
