#include "rs232opc/channels/answer_decode.h"

#include "rs232opc/channels/channel_types.h"
#include "rs232opc/channels/value_codecs.h"

namespace kelm::rs232 {
namespace {

// Tenths are divided rather than multiplied by 0.1, so 48 reads exactly 4.8.
constexpr double kTen = 10.0;

TagUpdate good(double v) {
  return {v, opc::kQualityGood};
}

// Temperatures: no value reads 0 with sensor failure; out of range keeps
// the value and reports sensor failure.
TagUpdate temperature(std::uint16_t w, double scale) {
  const WordReading r = readWord(w, scale);
  if (r.noValue) return {0.0, opc::kQualitySensorFailure};
  if (r.outOfRange) return {std::nullopt, opc::kQualitySensorFailure};
  return good(r.value);
}

TagUpdate tenths(std::uint16_t w) {
  return good(signedWord(w) / kTen);
}

// The scale of instrument channel i (0-based) of a multi-channel type.
std::optional<double> scaleOf(int type, const MultiAnswer& a, int i) {
  if (type == 12) {
    // The second answer tells the decimal point; without it the scale is
    // not known.
    if (!a.secondOk) return std::nullopt;
    const std::size_t at = 16 + static_cast<std::size_t>(i);
    if (at >= a.second.size()) return std::nullopt;
    return scaleFromByte(a.second[at]);
  }
  if (type == 14) return dividerScale(a.dividerIndex);
  return 10.0;
}

}  // namespace

std::vector<TagUpdate> decodeDv123(std::span<const std::uint8_t> answer) {
  std::vector<TagUpdate> out(4);
  if (answer.size() < 13) return out;
  // Answer values 1..4 are Tprod, Tsux, Tvlag, Vlag; the tags were created
  // as Tsux, Tvlag, Tprod, Vlag.
  constexpr int kTagOfValue[4] = {2, 0, 1, 3};
  for (int k = 0; k < 4; ++k) {
    const std::size_t at = 1 + 3 * static_cast<std::size_t>(k);
    const auto v = decode3Byte(answer[at], answer[at + 1], answer[at + 2]);
    out[static_cast<std::size_t>(kTagOfValue[k])] =
        v ? good(*v) : TagUpdate{0.0, opc::kQualityDeviceFailure};
  }
  return out;
}

std::vector<TagUpdate> decodeDv306(std::span<const std::uint8_t> answer) {
  std::vector<TagUpdate> out(7);
  if (answer.size() < 21) return out;
  const auto word = [&](std::size_t at) {
    return static_cast<std::uint16_t>(answer[at] | (answer[at + 1] << 8));
  };
  const auto number = [&](std::size_t at) -> TagUpdate {
    const auto v = decode13Bit(word(at));
    if (!v) return {std::nullopt, opc::kQualitySensorFailure};
    return good(*v / kTen);
  };
  // Tag order: Temperature, Rele1, Rele2, U1, U2, Delta1, Delta2.
  out[0] = number(6);
  out[1] = good(answer[8] & 1);
  out[2] = good((answer[8] >> 1) & 1);
  out[3] = number(11);
  out[4] = number(15);
  out[5] = number(13);
  out[6] = number(17);
  return out;
}

std::vector<TagUpdate> decodeMulti(int type, const MultiAnswer& a) {
  const ChannelType* t = channelType(type);
  std::vector<TagUpdate> out;
  if (!t) return out;
  const auto w = [&](int n) { return wordAt(a.first, static_cast<std::size_t>(n)); };
  const auto w2 = [&](int n) {
    return a.secondOk ? wordAt(a.second, static_cast<std::size_t>(n)) : kNoValueB;
  };
  switch (t->tags) {
    case TagSet::C:
      for (int i = 0; i < 8; ++i) out.push_back(temperature(w(i), 10.0));
      for (int i = 0; i < 8; ++i) {
        const std::uint16_t u = w(8 + i);
        out.push_back(u == kNoValueB ? TagUpdate{std::nullopt, opc::kQualityConfigError}
                                     : tenths(u));
      }
      break;
    case TagSet::D:
      for (int i = 0; i < 7; ++i) out.push_back(temperature(w(i), 10.0));
      out.push_back(good(a.first.size() > 14 ? (a.first[14] & 1) : 0));
      break;
    case TagSet::E:
      for (int i = 0; i < 8; ++i) out.push_back(temperature(w(i), 10.0));
      for (int n : {8, 9, 10, 12}) out.push_back({signedWord(w(n)) / kTen, std::nullopt});
      break;
    case TagSet::F:
      for (int i = 0; i < 4; ++i) out.push_back(temperature(w(i), 10.0));
      for (int base : {8, 12}) {
        for (int i = 0; i < 4; ++i) {
          const std::uint16_t u = w(base + i);
          out.push_back(u == kNoValueA || u == kNoValueB ? TagUpdate{0.0, opc::kQualityConfigError}
                                                         : tenths(u));
        }
      }
      break;
    case TagSet::G: {
      std::vector<TagUpdate> ust, delta;
      for (int i = 0; i < 8; ++i) {
        const auto scale = scaleOf(type, a, i);
        if (!scale) {
          // Type 12 without its second answer: the scale is unknown, so the
          // values stay and say so.
          out.push_back({std::nullopt, opc::kQualityLastKnown});
          ust.push_back({std::nullopt, opc::kQualityLastKnown});
        } else {
          out.push_back(temperature(w(i), *scale));
          const std::uint16_t u = w(8 + i);
          ust.push_back(u == kNoValueB ? TagUpdate{0.0, opc::kQualitySensorFailure}
                                       : good(signedWord(u) / *scale));
        }
        const std::uint16_t d = w2(i);
        if (d == kNoValueB || !scale) {
          delta.push_back({0.0, opc::kQualitySensorFailure});
        } else {
          delta.push_back(good(signedWord(d) / *scale));
        }
      }
      out.insert(out.end(), ust.begin(), ust.end());
      out.insert(out.end(), delta.begin(), delta.end());
      break;
    }
    default:
      break;
  }
  return out;
}

}  // namespace kelm::rs232
