#pragma once

// A file read front to back, as the walkers and the tag reader take it.

#include <cstddef>
#include <cstdint>
#include <string_view>

class TagSource
{
public:
    virtual ~TagSource() = default;
    // Reads up to size bytes into data; fewer only at the end of the file
    // or on a read error.
    virtual std::size_t read(char *data, std::size_t size) = 0;
    // Passes over size bytes; false when fewer were left. By default reads
    // and drops them.
    virtual bool skip(std::uint64_t size);
    // Reads exactly size bytes; false when fewer were left.
    bool readExactly(char *data, std::size_t size) { return read(data, size) == size; }
};

class MemoryTagSource final : public TagSource
{
public:
    explicit MemoryTagSource(std::string_view bytes) : m_rest(bytes) {}
    std::size_t read(char *data, std::size_t size) override;
    bool skip(std::uint64_t size) override;
    // What has not been read yet.
    std::string_view rest() const { return m_rest; }

private:
    std::string_view m_rest;
};

// An open C runtime file descriptor, read from where it stands; it stays
// open. Defined by each platform's source.
class FileTagSource final : public TagSource
{
public:
    explicit FileTagSource(int fd) : m_fd(fd) {}
    std::size_t read(char *data, std::size_t size) override;
    bool skip(std::uint64_t size) override;

private:
    int m_fd;
};
