/*
 * Builds the fixture that the toolkit-level tests share. demoItems lists the seeded items.
 * makeToolkit creates a service sized for those items, the requested bulk items and one more, and
 * registers them in order, so that Toolkit::tags lines up with them. The driver callbacks reach
 * the Toolkit through a raw pointer and log each write and subscription under its mutex. Written
 * values are echoed into the service cache. The counting factory is created last, once every tag
 * exists.
 */
#include "opcua/tests/toolkit_fixture.h"

#include <cstdio>

namespace kelm::opcua::testing {

std::vector<DemoItem> demoItems() {
  using opc::kAccessRead;
  using opc::kAccessReadWrite;
  return {
      {"Types/I1", kelm::Variant::i1(-5), kAccessReadWrite, opc::kQualityGood},
      {"Types/UI1", kelm::Variant::ui1(200), kAccessReadWrite, opc::kQualityGood},
      {"Types/I2", kelm::Variant::i2(-300), kAccessReadWrite, opc::kQualityGood},
      {"Types/UI2", kelm::Variant::ui2(60000), kAccessReadWrite, opc::kQualityGood},
      {"Types/I4", kelm::Variant::i4(-70000), kAccessReadWrite, opc::kQualityGood},
      {"Types/UI4", kelm::Variant::ui4(4000000000u), kAccessReadWrite, opc::kQualityGood},
      {"Types/I8", kelm::Variant::i8(-5000000000000), kAccessReadWrite, opc::kQualityGood},
      {"Types/UI8", kelm::Variant::ui8(9000000000000000000ull), kAccessReadWrite,
       opc::kQualityGood},
      {"Types/INT", kelm::Variant::integer(-12), kAccessReadWrite, opc::kQualityGood},
      {"Types/UINT", kelm::Variant::uinteger(12), kAccessReadWrite, opc::kQualityGood},
      {"Types/R4", kelm::Variant::r4(1.5f), kAccessReadWrite, opc::kQualityGood},
      {"Types/R8", kelm::Variant::r8(2.25), kAccessReadWrite, opc::kQualityGood},
      {"Types/BOOL", kelm::Variant::boolean(true), kAccessReadWrite, opc::kQualityGood},
      {"Types/BSTR", kelm::Variant::bstr("Привет"), kAccessReadWrite, opc::kQualityGood},
      {"Status/active", kelm::Variant::boolean(true), kAccessReadWrite, opc::kQualityGood},
      {"Line1/Dev16/Temp", kelm::Variant::r4(20.5f), kAccessRead, opc::kQualityGood},
      {"Quality/Bad", kelm::Variant::r8(1), kAccessRead, opc::kQualityBad},
      {"Quality/ConfigError", kelm::Variant::r8(4), kAccessRead, opc::kQualityConfigError},
      {"Quality/NotConnected", kelm::Variant::r8(8), kAccessRead, opc::kQualityNotConnected},
      {"Quality/DeviceFailure", kelm::Variant::r8(12), kAccessRead, opc::kQualityDeviceFailure},
      {"Quality/SensorFailure", kelm::Variant::r8(16), kAccessRead, opc::kQualitySensorFailure},
      {"Quality/LastKnown", kelm::Variant::r8(20), kAccessRead, opc::kQualityLastKnown},
      {"Quality/CommFailure", kelm::Variant::r8(24), kAccessRead, opc::kQualityCommFailure},
      {"Quality/OutOfService", kelm::Variant::r8(28), kAccessRead, opc::kQualityOutOfService},
  };
}

// Returns nullptr when the service cannot be created. Otherwise every demo item and bulk item is
// registered before the factory exists.
std::unique_ptr<Toolkit> makeToolkit(std::size_t extraItems) {
  auto kit = std::make_unique<Toolkit>();
  // The callbacks capture this raw pointer. It stays valid while the unique_ptr (or whatever it is
  // moved into) owns the heap-allocated Toolkit.
  Toolkit* k = kit.get();
  opc::Driver driver;
  driver.flags = opc::kDriverIgnoreCase;
  // The per-tag result span and the overall HRESULT are not written. Every write is reported as
  // done.
  driver.writeTags = [k](const opc::CallContext&, std::span<const opc::TagIndex> tags,
                         std::span<const kelm::Variant> values, std::span<HRESULT>, HRESULT&) {
    std::vector<opc::TagValue> records;
    {
      // The scoped lock is released before loCacheUpdate, so the mutex is never held across a call
      // into the service.
      std::lock_guard lock(k->mutex);
      for (std::size_t i = 0; i < tags.size(); ++i) {
        k->writes.emplace_back(tags[i], values[i]);
        // Each record stores the written value with good quality and a fresh timestamp, keyed by
        // its tag.
        records.push_back({values[i], fileTimeNow(), S_OK, opc::kQualityGood, tags[i]});
      }
    }
    opc::loCacheUpdate(*k->service, records, fileTimeNow());
    return opc::kWriteDone;
  };
  // The tag span is copied into an owned vector because only the copy outlives the callback.
  driver.subscribe = [k](const opc::CallContext&, int count, std::span<const opc::TagIndex> tags) {
    std::lock_guard lock(k->mutex);
    k->subscribes.emplace_back(count, std::vector<opc::TagIndex>(tags.begin(), tags.end()));
  };
  auto items = demoItems();
  // With no extra items this asks for 24 demo items + 0 + 1 = 25 slots; with extraItems 1000 it
  // asks for 1025.
  if (opc::loCreate(kit->service, driver, items.size() + extraItems + 1) != 0) return nullptr;
  for (const auto& item : items) {
    opc::TagIndex tag = 0;
    // Tags are pushed in registration order, so kit->tags[i] belongs to demoItems()[i].
    opc::loAddRealTag(*kit->service, &tag, item.id, item.access, item.value, item.quality);
    kit->tags.push_back(tag);
  }
  // 32 bytes hold "Bulk/Item" plus the six zero-padded digits and the terminator. For example, i =
  // 42 gives "Bulk/Item000042".
  char id[32];
  for (std::size_t i = 0; i < extraItems; ++i) {
    std::snprintf(id, sizeof id, "Bulk/Item%06zu", i);
    opc::TagIndex tag = 0;
    // Bulk items are read-write and hold their own index as an R8 value. No quality is passed for
    // them.
    opc::loAddRealTag(*kit->service, &tag, id, opc::kAccessReadWrite,
                      kelm::Variant::r8(static_cast<double>(i)));
    kit->tags.push_back(tag);
  }
  // The factory shares ownership of the service, which by this point holds every tag.
  kit->factory = std::make_unique<CountingFactory>(kit->service);
  return kit;
}

}  // namespace kelm::opcua::testing
