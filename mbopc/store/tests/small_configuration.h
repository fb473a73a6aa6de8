#pragma once
// A small configuration as records and as the file bytes derived by hand.
#include <string>
#include <vector>

#include "mbopc/store/mbc_records.h"
#include "mbopc/store/tests/archive_bytes.h"

namespace kelm::mbopc::test {

// A small configuration: COM1 with one device holding one variable.
inline std::vector<mbc_record> small_configuration() {
  mbc_record port = mbc_record::of_kind(*find_mbc_kind("serPort"));
  port.name = "COM1";
  port.child_counter = 1;
  port.fields = {1000, 0, 9600, 8, 0, 0};

  mbc_record device = mbc_record::of_kind(*find_mbc_kind("modbusDevice"));
  device.name = "dev1";
  device.child_counter = 2;
  device.group_counter = 1;
  device.description = "Счётчик";
  device.identity = "D2F06B18-3E9C-4A75-B0C4-1E8F5A2D7C69";
  device.fields = {20, 3, 1, 0, 0, 16, 1};

  mbc_record variable = mbc_record::of_kind(*find_mbc_kind("modbusVariable"));
  variable.name = "var1";
  variable.protection = 7;
  variable.fields = {2, 1, 1, 3, 16, -1, 0, 0, 2, -1, 0, 1};

  device.children.push_back(variable);
  port.children.push_back(device);
  return {port};
}

// The same configuration, derived by hand from the file layout:
//
//   bytes                               meaning
//   0C "Mb_ObArchive"                   signature, 1-byte length
//   06 "childs" 01000000                root's children block, 1 child
//   07 "serPort"                        its type name
//   EB030000                            record version 1003
//   04 "COM1"                           name
//   01000000 00000000 00000000          child counter, group counter, protection
//   00                                  description ""
//   00                                  identity flag: none
//   E8030000 00000000 80250000          period 1000, atype 0, baud 9600
//   08000000 00000000 00000000          databits 8, parity 0, stopbits 0
//   06 "childs" 01000000                port's children block
//   0C "modbusDevice"  EB030000  04 "dev1"
//   02000000 01000000 00000000          child counter 2, group counter 1, protection 0
//   07 D1 F7 B8 F2 F7 E8 EA             description "Счётчик" in Windows-1251
//   01 24 "D2F06B18-..."                identity flag, 36-character GUID text
//   14000000 03000000 01000000          delay 20, retries 3, address 1
//   00000000 00000000                   proto 0, answerTimeout 0
//   10000000 01000000                   maxOpRegs 16, enableGrouping 1
//   06 "childs" 01000000                device's children block
//   0E "modbusVariable"  EB030000  04 "var1"
//   00000000 00000000 07000000          counters 0, protection 7
//   00 00                               description "", no identity
//   02000000 01000000 01000000          dtype 2, sgn 1, order 1 (Motorola)
//   03000000 10000000                   readFunc 3, readOffset 16
//   FFFFFFFF 00000000 00000000          writeFunc -1, writeOffset 0, datalength 0
//   02000000 FFFFFFFF 00000000 01000000 statusType 2, statusFunc -1, statusOffset 0, statusOrder 1
//                                       (a variable has no children block)
inline std::string small_configuration_bytes() {
  std::string b;
  b += text("Mb_ObArchive");
  b += text("childs") + i32(1);
  b += text("serPort") + i32(1003) + text("COM1") + i32(1) + i32(0) + i32(0);
  b += bytes({0x00, 0x00});
  b += i32(1000) + i32(0) + i32(9600) + i32(8) + i32(0) + i32(0);
  b += text("childs") + i32(1);
  b += text("modbusDevice") + i32(1003) + text("dev1") + i32(2) + i32(1) + i32(0);
  b += bytes({0x07, 0xD1, 0xF7, 0xB8, 0xF2, 0xF7, 0xE8, 0xEA});
  b += bytes({0x01}) + text("D2F06B18-3E9C-4A75-B0C4-1E8F5A2D7C69");
  b += i32(20) + i32(3) + i32(1) + i32(0) + i32(0) + i32(16) + i32(1);
  b += text("childs") + i32(1);
  b += text("modbusVariable") + i32(1003) + text("var1") + i32(0) + i32(0) + i32(7);
  b += bytes({0x00, 0x00});
  b += i32(2) + i32(1) + i32(1) + i32(3) + i32(16) + i32(-1) + i32(0) + i32(0);
  b += i32(2) + i32(-1) + i32(0) + i32(1);
  return b;
}

}  // namespace kelm::mbopc::test
