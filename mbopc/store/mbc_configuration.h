#pragma once
// The configuration tree in a configuration file (".mbc"): the tree's
// records, and whole files saved so that a failure leaves the old file and
// loaded so that a refused file leaves the current tree.
#include <string>
#include <string_view>
#include <vector>

#include "mbopc/model/node_factory.h"
#include "mbopc/store/file_replace.h"
#include "mbopc/store/mbc_records.h"

namespace kelm::mbopc {

// Shown, with the title "Ошибка", when a file cannot be saved.
inline constexpr std::string_view mbc_save_message = "Ошибка сохранения конфигурации в файл.";

// The outcome of a file operation: the user's message and what went wrong.
struct file_result {
  bool ok = true;
  std::string message;                // empty on success
  std::string detail;                 // for logs and the command line
  std::vector<std::string> problems;  // nodes left out while loading
};

// A refused file: the format message with what went wrong.
file_result format_refusal(std::string detail);

// The records of the root's children; nodes that come from a template are
// left out, as in every stored form.
std::vector<mbc_record> configuration_records(const config_node& root);

// Replaces the root's children with the tree the records hold. Nodes that
// cannot be placed or loaded are left out and reported.
void load_configuration_records(config_node& root, const std::vector<mbc_record>& records,
                                const load_context& context, const load_problem& problem = {});

// The whole file's bytes.
std::string configuration_file_bytes(const config_node& root);

file_result save_configuration_file(const config_node& root, const std::string& path,
                                    const write_call& write_some = {});
// Replaces the root's children only when the whole file reads.
file_result load_configuration_file(config_node& root, const std::string& path,
                                    const load_context& context);
// The same for bytes already in memory.
file_result load_configuration_bytes(config_node& root, std::string_view bytes,
                                     const load_context& context);

}  // namespace kelm::mbopc
