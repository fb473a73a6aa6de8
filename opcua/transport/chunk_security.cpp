/*
 * Holds the byte-level cryptography of single chunks. deriveTokenKeys expands the two nonces with
 * P_SHA256 and splits each side's material into signing key, encrypting key and IV.
 * appendSecuredChunks and openSymmetricChunk are the sending and receiving halves for symmetric
 * chunks. Both use the padding layout of appendPadding/checkPadding and the per-chunk room from
 * symmetricChunkRoom. The OPN pair uses RSA and the same padding, with an extra high size byte for
 * keys above 2048 bits. In every case the size field is patched before signing, because the
 * signature covers the header.
 */
#include "opcua/transport/chunk_security.h"

#include "opcua/crypto/primitives.h"
#include "opcua/encoding/binary.h"
#include "opcua/encoding/status.h"
#include "opcua/transport/tcp_frame.h"

namespace kelm::opcua {

namespace {

// Message header + secure channel id + token id: what a symmetric chunk
// never encrypts.
constexpr std::size_t kSymmetricHeader = tcp::kHeaderSize + 8;
// The sequence number and the request id, 4 bytes each.
constexpr std::size_t kSequenceHeader = 8;

// The material is laid out as signing key, then encrypting key, then IV. For example, lengths
// 32/32/16 take the bytes at 0..31, 32..63 and 64..79 of an 80-byte string.
SymmetricKeys splitKeys(const crypto::SecurityPolicy& policy, const std::string& material) {
  SymmetricKeys keys;
  std::size_t at = 0;
  keys.signingKey = material.substr(at, policy.signingKeyLength);
  at += policy.signingKeyLength;
  keys.encryptingKey = material.substr(at, policy.encryptingKeyLength);
  at += policy.encryptingKeyLength;
  keys.iv = material.substr(at, policy.blockSize);
  return keys;
}

// Overwrites four bytes little-endian in place. The offset must already lie within out, because
// operator[] does no bounds check.
void putU32(std::string& out, std::size_t offset, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out[offset + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Padding so that `plainSize` plus the padding size byte(s) and the
// signature fill whole blocks: the size byte, the padding bytes (each the
// low byte of their count) and, for keys above 2048 bits, the high byte.
void appendPadding(std::string& out, std::size_t plainSize, std::size_t signatureSize,
                   std::size_t blockSize, bool extraByte) {
  // Counts the size byte(s) and the signature along with the plaintext. For example, plainSize
  // 100, signature 32 and block 16 give used 133 and padding 11, so 100 + 1 + 11 + 32 = 144 bytes,
  // which is nine blocks.
  std::size_t used = plainSize + 1 + (extraByte ? 1 : 0) + signatureSize;
  // The outer modulo yields 0 when the size is already aligned, instead of adding a whole extra
  // block.
  std::size_t padding = (blockSize - used % blockSize) % blockSize;
  auto low = static_cast<char>(padding & 0xFF);
  out.push_back(low);
  out.append(padding, low);
  if (extraByte) out.push_back(static_cast<char>((padding >> 8) & 0xFF));
}

// Checks the padding that ends at `end` (where the signature starts) in
// `clear` after `start`; the offset where the padding begins, 0 on error.
std::size_t checkPadding(std::string_view clear, std::size_t start, std::size_t end,
                         bool extraByte) {
  // The byte just before end, or before the high byte, is either the last padding byte or the size
  // byte itself, and both hold the low count.
  std::size_t needed = extraByte ? 2 : 1;
  // 0 can mark an error because a valid begin is never below start, and each caller passes a start
  // past the headers.
  if (end < start + needed) return 0;
  auto low = static_cast<unsigned char>(clear[end - needed]);
  std::size_t padding = low;
  if (extraByte)
    padding |= static_cast<std::size_t>(static_cast<unsigned char>(clear[end - 1])) << 8;
  std::size_t total = padding + needed;
  // Rejects a count larger than the space between start and end.
  if (end < start + total) return 0;
  std::size_t begin = end - total;
  // The size byte and every padding byte carry the low byte of the count.
  for (std::size_t i = begin; i < begin + 1 + padding; ++i)
    if (static_cast<unsigned char>(clear[i]) != low) return 0;
  return begin;
}

}  // namespace

// Both key sets are derived with the same length. For the 32/32/16 example this is 80 bytes each.
bool deriveTokenKeys(const crypto::SecurityPolicy& policy, std::string_view clientNonce,
                     std::string_view serverNonce, TokenKeys& out) {
  const std::size_t length =
      policy.signingKeyLength + policy.encryptingKeyLength + policy.blockSize;
  // The client's keys come from the server's nonce as secret over its own
  // as seed, and the other way round.
  std::string clientMaterial = crypto::pSha256(serverNonce, clientNonce, length);
  std::string serverMaterial = crypto::pSha256(clientNonce, serverNonce, length);
  // Output shorter than requested is treated as failure before anything is written to out.
  if (clientMaterial.size() != length || serverMaterial.size() != length) return false;
  out.client = splitKeys(policy, clientMaterial);
  out.server = splitKeys(policy, serverMaterial);
  return true;
}

// An unsecured chunk loses only the fixed overhead, and a signed chunk also loses the signature.
// An encrypted chunk is sized so that a full chunk needs zero padding: the sequence header, body,
// size byte and signature exactly fill the blocks.
std::size_t symmetricChunkRoom(const SymmetricSecurity& security, std::uint32_t sendBufferSize) {
  if (!security.secured()) return sendBufferSize - tcp::kSymmetricOverhead;
  const std::size_t signature = security.policy->symmetricSignatureSize;
  if (!security.encrypted()) return sendBufferSize - tcp::kSymmetricOverhead - signature;
  // Whole cipher blocks after the unencrypted header, less the sequence
  // header, the padding size byte and the signature.
  const std::size_t block = security.policy->blockSize;
  // Counts whole cipher blocks in the part of the buffer after the clear header.
  std::size_t blocks = (sendBufferSize - kSymmetricHeader) / block;
  return blocks * block - kSequenceHeader - 1 - signature;
}

bool appendSecuredChunks(std::string& out, std::string_view type, std::uint32_t channelId,
                         std::uint32_t tokenId, std::uint32_t& sequence, std::uint32_t requestId,
                         std::string_view body, std::uint32_t sendBufferSize,
                         const SymmetricSecurity& security) {
  // Without Sign or SignAndEncrypt the plain framing is used, and it cannot fail.
  if (!security.secured()) {
    tcp::appendChunks(out, type, channelId, tokenId, sequence, requestId, body, sendBufferSize);
    return true;
  }
  const std::size_t room = symmetricChunkRoom(security, sendBufferSize);
  const std::size_t signatureSize = security.policy->symmetricSignatureSize;
  const SymmetricKeys& keys = *security.keys;
  std::string encrypted;
  std::size_t offset = 0;
  // The do/while still emits one final chunk when the body is empty.
  do {
    std::size_t part = std::min(room, body.size() - offset);
    bool last = offset + part == body.size();
    const std::size_t start = out.size();
    out.append(type);
    // 'C' marks a continuation chunk and 'F' marks the final chunk of the message.
    out.push_back(last ? 'F' : 'C');
    Writer w(out);
    w.u32(0);  // size, known once padded
    w.u32(channelId);
    w.u32(tokenId);
    w.u32(++sequence);
    w.u32(requestId);
    out.append(body.substr(offset, part));
    // The padded length covers the sequence header and the body. Sign-only chunks get no padding.
    if (security.encrypted())
      appendPadding(out, out.size() - start - kSymmetricHeader, signatureSize,
                    security.policy->blockSize, false);
    // The size counts the signature that is appended next. It must be in place before signing
    // because the HMAC covers the header.
    putU32(out, start + 4, static_cast<std::uint32_t>(out.size() - start + signatureSize));
    // The HMAC covers the whole chunk from its type bytes on, including the clear header.
    out.append(crypto::hmacSha256(keys.signingKey, std::string_view(out).substr(start)));
    if (security.encrypted()) {
      // Everything after the clear header is encrypted: sequence header, body, padding and
      // signature.
      std::string_view plain = std::string_view(out).substr(start + kSymmetricHeader);
      if (!crypto::aesCbcEncrypt(keys.encryptingKey, keys.iv, plain, encrypted)) return false;
      // The ciphertext overwrites the plaintext in place, and the bytes before kSymmetricHeader
      // stay in the clear. The encrypted buffer is reused for every chunk.
      out.replace(start + kSymmetricHeader, encrypted.size(), encrypted);
    }
    offset += part;
  } while (offset < body.size());
  return true;
}

// The clear header is copied unchanged so that the signature check sees the same bytes the sender
// signed.
StatusCode openSymmetricChunk(std::string_view frame, const SymmetricSecurity& security,
                              std::string& clear, std::string_view& sequenced) {
  const std::size_t signatureSize = security.policy->symmetricSignatureSize;
  const SymmetricKeys& keys = *security.keys;
  // The frame must hold at least the clear header, the sequence header and a signature.
  if (frame.size() < kSymmetricHeader + kSequenceHeader + signatureSize)
    return status::BadSecurityChecksFailed;
  clear.assign(frame.substr(0, kSymmetricHeader));
  std::string_view secured = frame.substr(kSymmetricHeader);
  if (security.encrypted()) {
    std::string decrypted;
    // Ciphertext that is not a whole number of blocks is refused before decrypting.
    if (secured.size() % security.policy->blockSize != 0 ||
        !crypto::aesCbcDecrypt(keys.encryptingKey, keys.iv, secured, decrypted))
      return status::BadSecurityChecksFailed;
    clear.append(decrypted);
  } else {
    clear.append(secured);
  }
  const std::size_t signedEnd = clear.size() - signatureSize;
  std::string_view signedPart = std::string_view(clear).substr(0, signedEnd);
  if (!crypto::equalBytes(crypto::hmacSha256(keys.signingKey, signedPart),
                          std::string_view(clear).substr(signedEnd)))
    return status::BadSecurityChecksFailed;
  // For Sign mode the body runs right up to the signature.
  std::size_t bodyEnd = signedEnd;
  if (security.encrypted()) {
    // Padding may not reach into the sequence header. A result of 0 cannot be a valid offset here.
    bodyEnd = checkPadding(clear, kSymmetricHeader + kSequenceHeader, signedEnd, false);
    if (bodyEnd == 0) return status::BadSecurityChecksFailed;
  }
  // The view starts at the sequence header and ends before the padding. It points into clear, so
  // clear must outlive it.
  sequenced = std::string_view(clear).substr(kSymmetricHeader, bodyEnd - kSymmetricHeader);
  return status::Good;
}

// The three strings are read length-prefixed. Reader::ok is false when any of them runs past the
// frame.
bool parseAsymmetricHeader(std::string_view frame, AsymmetricHeader& out) {
  if (frame.size() < tcp::kHeaderSize) return false;
  Reader r(frame.substr(tcp::kHeaderSize));
  out.channelId = r.u32();
  out.policyUri = r.string();
  out.senderCertificate = r.string();
  out.receiverThumbprint = r.string();
  // end is an offset in the whole frame, counting the message header.
  out.end = tcp::kHeaderSize + r.position();
  return r.ok();
}

StatusCode openAsymmetricChunk(std::string_view frame, const AsymmetricHeader& header,
                               const crypto::SecurityPolicy& policy, EVP_PKEY* ownKey,
                               EVP_PKEY* senderKey, std::string& clear,
                               std::string_view& sequenced) {
  // Our key size in bytes is the ciphertext block size. The sender's key size is the signature
  // length.
  const std::size_t ownBytes = crypto::keyBytes(ownKey);
  const std::size_t signatureSize = crypto::keyBytes(senderKey);
  std::string_view encrypted = frame.substr(header.end);
  // The ciphertext must be non-empty and a whole number of RSA blocks.
  if (ownBytes == 0 || signatureSize == 0 || encrypted.empty() || encrypted.size() % ownBytes != 0)
    return status::BadSecurityChecksFailed;
  // The clear header goes first, and the decrypted bytes follow it in clear, so the signature
  // check sees header and plaintext together.
  clear.assign(frame.substr(0, header.end));
  if (!crypto::rsaDecrypt(ownKey, policy.asymmetricEncryption, encrypted, clear))
    return status::BadSecurityChecksFailed;
  if (clear.size() < header.end + kSequenceHeader + signatureSize)
    return status::BadSecurityChecksFailed;
  const std::size_t signedEnd = clear.size() - signatureSize;
  if (!crypto::rsaVerify(senderKey, policy.asymmetricSignature,
                         std::string_view(clear).substr(0, signedEnd),
                         std::string_view(clear).substr(signedEnd)))
    return status::BadSecurityChecksFailed;
  // The high size byte is present only when our key, which the sender padded for, is larger than
  // 256 bytes (2048 bits). This matches receiverBytes > 256 on the sending side.
  std::size_t bodyEnd =
      checkPadding(clear, header.end + kSequenceHeader, signedEnd, ownBytes > 256);
  if (bodyEnd == 0) return status::BadSecurityChecksFailed;
  sequenced = std::string_view(clear).substr(header.end, bodyEnd - header.end);
  return status::Good;
}

// rsaPlainBlockSize gives how many plaintext bytes one RSA block of the receiver's key carries
// under the policy's encryption. A result of 0 refuses the send.
bool appendAsymmetricChunk(std::string& out, const AsymmetricSender& sender,
                           std::uint32_t channelId, std::uint32_t& sequence,
                           std::uint32_t requestId, std::string_view body) {
  const crypto::SecurityPolicy& policy = *sender.policy;
  const std::size_t receiverBytes = crypto::keyBytes(sender.receiverKey);
  const std::size_t plainBlock =
      crypto::rsaPlainBlockSize(policy.asymmetricEncryption, receiverBytes);
  const std::size_t signatureSize = crypto::keyBytes(sender.ownKey);
  if (plainBlock == 0 || signatureSize == 0) return false;
  // The whole response goes into a single final OPN chunk. The body is never split.
  std::string chunk("OPN");
  chunk.push_back('F');
  Writer w(chunk);
  w.u32(0);  // size, known once encrypted
  w.u32(channelId);
  w.string(policy.uri);
  w.string(sender.ownCertificate);
  // Names the receiver by the SHA-1 thumbprint of its certificate.
  w.string(crypto::sha1(sender.receiverCertificate));
  const std::size_t headerEnd = chunk.size();
  w.u32(++sequence);
  w.u32(requestId);
  chunk.append(body);
  // Padding aligns the sequence header, body, size byte(s) and signature to plaintext blocks, not
  // to cipher blocks.
  appendPadding(chunk, chunk.size() - headerEnd, signatureSize, plainBlock, receiverBytes > 256);
  const std::size_t plainSize = chunk.size() - headerEnd + signatureSize;
  // The size counts the ciphertext, not the plaintext. For example, 642 plaintext bytes with
  // plainBlock 214 and a 256-byte key are 3 blocks, so 768 bytes follow the header.
  putU32(chunk, 4, static_cast<std::uint32_t>(headerEnd + plainSize / plainBlock * receiverBytes));
  std::string signature;
  // The signature covers the clear header with its final size plus the unencrypted rest.
  if (!crypto::rsaSign(sender.ownKey, policy.asymmetricSignature, chunk, signature)) return false;
  chunk.append(signature);
  std::string encrypted;
  if (!crypto::rsaEncrypt(sender.receiverKey, policy.asymmetricEncryption,
                          std::string_view(chunk).substr(headerEnd), encrypted))
    return false;
  // out is touched only after signing and encryption have both succeeded. It receives the clear
  // header followed by the ciphertext.
  out.append(chunk, 0, headerEnd);
  out.append(encrypted);
  return true;
}

}  // namespace kelm::opcua
