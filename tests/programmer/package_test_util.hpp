#pragma once
// Helpers for tests that build packages and then damage or re-seal them.
#include <string>

#include "programmer/package_builder.hpp"
#include "programmer/package_crypto.hpp"
#include "programmer/package_format.hpp"

namespace qvo::pkqvo::testing {

inline Bytes bytesOf(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

inline Bytes spanBytes(std::optional<ByteSpan> s) {
  return s ? Bytes(s->begin(), s->end()) : Bytes{};
}

inline Bytes patternImage(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  // Repeats every 251 bytes within each KiB, so it compresses.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + (i % 251) * 7 + (i >> 10));
  return b;
}

inline Bytes mustBuild(ByteSpan image, const PackageRecipe& recipe) {
  auto r = buildPackage(image, recipe);
  if (!r.ok()) throw std::runtime_error("build failed: " + r.error);
  return r.data;
}

// Recomputes the envelope MD5 after an edit.
inline void resealEnvelope(Bytes& file) {
  const auto d = md5(ByteSpan(file).subspan(F::PKQVO_SIGNATURE_MD5_FROM));
  std::copy(d->begin(), d->end(), file.begin() + F::PKQVO_SIGNATURE_MD5_OFFSET);
}

// Recomputes header CRC, its copy and the segment CRC of a plain inner package at `at`.
inline void resealPlainInner(Bytes& file, size_t at = 0) {
  auto inner = std::span(file).subspan(at);
  writeLe32(inner, 0, crc32(ByteSpan(inner).subspan(4, F::PKQVO_HEADER_SIZE - 4)));
  writeLe32(inner, F::PKQVO_HEADER_SIZE + 4, readLe32(inner, 0));
  writeLe32(inner, F::PKQVO_HEADER_SIZE, crc32(ByteSpan(inner).subspan(F::PKQVO_HEADER_SIZE + 4)));
}

// An envelope around `inner` with the given raw section bytes and header fields.
struct EnvelopeParts {
  Bytes sections;
  uint16_t section_count = 0;
  std::optional<uint16_t> header_len;
  std::optional<uint32_t> inner_offset;
  std::optional<uint32_t> file_len;
};

inline Bytes makeEnvelope(const EnvelopeParts& p, ByteSpan inner) {
  EnvelopeHeader h;
  h.header_len = p.header_len.value_or(F::PKQVO_SIGNATURE_LENGHT);
  h.section_count = p.section_count;
  const auto natural = static_cast<uint32_t>(F::PKQVO_SIGNATURE_LEGHT + p.sections.size());
  h.inner_offset = p.inner_offset.value_or(natural);
  h.file_len = p.file_len.value_or(static_cast<uint32_t>(natural + inner.size()));
  const auto head = writeEnvelopeHeader(h);
  Bytes file(head.begin(), head.end());
  file.insert(file.end(), p.sections.begin(), p.sections.end());
  file.insert(file.end(), inner.begin(), inner.end());
  resealEnvelope(file);
  return file;
}

inline Bytes record(uint16_t type, ByteSpan payload) {
  Bytes out;
  appendSectionRecord(out, type, payload);
  return out;
}

}  // namespace qvo::pkqvo::testing
