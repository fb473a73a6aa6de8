#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mbopc/xml/document.h"
#include "mbopc/xml/template_file.h"
#include "platform/text/codepage.h"

namespace {

bool all_utf8(const kelm::mbopc::xml_element& element) {
  using kelm::text::isValidUtf8;
  if (!isValidUtf8(element.name) || !isValidUtf8(element.text)) return false;
  for (const auto& a : element.attributes) {
    if (!isValidUtf8(a.name) || !isValidUtf8(a.value)) return false;
  }
  for (const auto& child : element.children) {
    if (!all_utf8(child)) return false;
  }
  return true;
}

// The template of a file is its first top-level "modbus_device", found even
// when an error follows it.
void check_template(std::string_view input, const kelm::mbopc::xml_error& error,
                    const kelm::mbopc::xml_document& document) {
  using namespace kelm::mbopc;
  const template_file file = read_template_file(input);
  if (error) {
    if (file.status == template_file_status::no_template) std::abort();
    if (file.status == template_file_status::unreadable &&
        (file.error.code != error.code || file.error.position != error.position)) {
      std::abort();
    }
    return;
  }
  for (const auto& element : document.elements) {
    if (element.is_named(template_element_name)) {
      if (file.status != template_file_status::found || file.device != element) std::abort();
      return;
    }
  }
  if (file.status != template_file_status::no_template) std::abort();
}

}  // namespace

// Any bytes: the reader either fails with a known code or gives a UTF-8 tree
// that survives writing. Written in UTF-8 it reads back equal; written in its
// own encoding, writing what was read back gives the same bytes again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelm::mbopc;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  xml_document document;
  const xml_error error = read_xml_document(input, document);
  check_template(input, error, document);
  if (error) {
    if (error.code < xml_error_not_closed || error.code > xml_error_too_deep) std::abort();
    if (error.position > size || error.message.empty()) std::abort();
    if (!kelm::text::isValidUtf8(error.message)) std::abort();
    return 0;
  }
  for (const auto& element : document.elements) {
    if (element.name.empty() || !all_utf8(element)) std::abort();
  }

  xml_document as_utf8 = document;
  as_utf8.encoding = xml_encoding::utf8;
  xml_document utf8_back;
  if (read_xml_document(write_xml_document(as_utf8), utf8_back)) std::abort();
  if (utf8_back != as_utf8) std::abort();

  const std::string first = write_xml_document(document);
  xml_document reread;
  if (read_xml_document(first, reread)) std::abort();
  if (write_xml_document(reread) != first) std::abort();
  return 0;
}
