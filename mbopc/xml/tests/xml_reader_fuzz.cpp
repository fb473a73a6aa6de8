#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mbopc/xml/document.h"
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

}  // namespace

// Any bytes: the reader either fails with a known code or gives a UTF-8 tree
// that survives writing. Written in UTF-8 it reads back equal; written in its
// own encoding, writing what was read back gives the same bytes again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelm::mbopc;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  xml_document document;
  const xml_error error = read_xml_document(input, document);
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
