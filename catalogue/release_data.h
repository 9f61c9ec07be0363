// The files of catalogue/data, compiled into the program by embed_file.cmake.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvel::release_data {

struct EmbeddedFile {
  const std::uint8_t* bytes;
  std::size_t size;
};

extern const EmbeddedFile kSolvanEn;
extern const EmbeddedFile kSolvanCz;
extern const EmbeddedFile kSolvanFr;
extern const EmbeddedFile kOrkemalEn;
extern const EmbeddedFile kOrkemalFr;
extern const EmbeddedFile kOrkemalUs;
extern const EmbeddedFile kIdentityRequest;
extern const EmbeddedFile kBridgeRequest;

}  // namespace korvel::release_data
