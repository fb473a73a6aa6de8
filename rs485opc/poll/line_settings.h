#pragma once
// A line's stored configuration as its poll thread takes it.
#include "rs485opc/config/driver_config.h"
#include "rs485opc/poll/poll_context.h"

namespace kelm::rs485 {

// `lineIndex` is the line's position (0 for COM1). The additional answer
// time-out counts only when the line is marked as a radio line.
inline LinePollSettings linePollSettings(const _OneLineCfg& line, int lineIndex) {
  LinePollSettings s;
  s.sio.lineIndex = lineIndex;
  s.sio.speedIndex = line.speed;
  s.sio.parityIndex = line.parity;
  s.sio.stopBitsIndex = line.stopBits;
  s.sio.dataBitsIndex = line.dataBits;
  s.sio.transmCtrl = line.transmCtrl;
  s.sio.auto485 = line.auto485 != 0;
  s.sio.oldMode = line.oldMode != 0;
  s.sio.listen = line.listen != 0;
  s.sio.addTimeoutMs = line.isRadio != 0 ? line.addTimeout : 0;
  s.periodMs = line.period;
  s.restarts = line.restarts;
  s.waitTimeMs = line.waitTime;
  return s;
}

// The instrument slots of a line as the item space takes them.
inline LineConfig lineConfig(const _OneLineCfg& line, int lineIndex) {
  LineConfig c;
  c.index = lineIndex;
  c.listenMode = line.listen != 0;
  for (const OneDevCfg& dev : line.devices)
    c.slots.push_back({dev.devType, dev.adr, dev.adrType == 1});
  return c;
}

}  // namespace kelm::rs485
