// Bytes that cross between the web process and the program in a sealed
// memfd handed over with the message (WebKitUserMessage's fd list), not in
// the message's GVariant: a GVariant of 4 MiB is copied three or four times on
// its way (into the variant, into the serialised tuple, into the IPC buffer,
// out of it), a memfd once. The seals make the bytes immutable, so the
// receiver reads what the sender checked, whatever the sender does later.
// Used by the program and by the web-process extension.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace bridge {

inline constexpr int required_seals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

// A new sealed memfd holding `bytes`, or -1.
inline int seal_bytes(std::span<const std::uint8_t> bytes) {
    const int fd = memfd_create("orrery-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        written += static_cast<std::size_t>(n);
    }
    if (fcntl(fd, F_ADD_SEALS, required_seals) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The size of a sealed memfd's bytes, or -1 when it is not sealed as
// seal_bytes seals.
inline off_t sealed_size(int fd) {
    struct stat status {};
    if ((fcntl(fd, F_GET_SEALS) & required_seals) != required_seals || fstat(fd, &status) != 0)
        return -1;
    return status.st_size;
}

// A read-only mapping of a sealed memfd's bytes, unmapped with this object.
class SealedBytes {
  public:
    SealedBytes() = default;
    SealedBytes(SealedBytes&& other) noexcept : bytes_(std::exchange(other.bytes_, {})) {}
    SealedBytes& operator=(SealedBytes&&) = delete;
    ~SealedBytes() {
        if (!bytes_.empty()) munmap(const_cast<std::uint8_t*>(bytes_.data()), bytes_.size());
    }

    // Maps `fd`'s bytes; false when it is not a sealed memfd.
    bool map(int fd) {
        const off_t size = sealed_size(fd);
        if (size < 0) return false;
        if (size == 0) return true;
        void* start = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ,
                           MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (start == MAP_FAILED) return false;
        bytes_ = std::span(static_cast<const std::uint8_t*>(start), static_cast<std::size_t>(size));
        return true;
    }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

  private:
    std::span<const std::uint8_t> bytes_;
};

// Reads all of a sealed memfd's bytes into `out`, which must be
// sealed_size(fd) long.
inline bool read_sealed(int fd, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace bridge
