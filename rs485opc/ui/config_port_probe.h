#pragma once
// Whether a COM port can be configured: it opens for exclusive use now.
namespace kelm::rs485 {

// Opens COMn (through the port map, so simulator ports count) and closes it
// again at once.
bool portOpensExclusively(int number);

}  // namespace kelm::rs485
