#pragma once
// A 64-bit checksum of bytes, the same on every machine and in every build: what the rollback
// journal seals its contents with and what a desk remembers of records it has shown.

#include <cstddef>
#include <cstdint>
#include <span>

namespace records {

inline constexpr std::uint64_t checksum_start = 0x243F6A8885A308D3u;

// Carries `running` over `bytes`. A run checked in pieces gives the same checksum whenever it is
// cut into the same pieces, which is how every caller checks what it checked before.
std::uint64_t checksum(std::span<const std::byte> bytes,
                       std::uint64_t running = checksum_start) noexcept;

}  // namespace records
