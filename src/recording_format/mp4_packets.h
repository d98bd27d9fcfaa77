#pragma once

// Gathers the packets an MP4 file's tables point at, checking each against the file: a hostile
// table cannot point outside it, nor make more packets than the file has bytes for.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "recording_format/opus_track.h"

namespace velmora::recording_format {

class PacketCollector {
  public:
    PacketCollector(std::size_t file_size, std::vector<OpusPacket>& packets)
        : file_size_(file_size), packets_(packets) {}

    std::expected<void, std::string> add(std::uint64_t offset, std::uint64_t size,
                                         std::uint64_t time, std::uint32_t duration) {
        if (cut_) {
            cut_duration_ += duration;
            return {};
        }
        if (size == 0) {
            return std::unexpected("packet " + std::to_string(packets_.size()) + " is empty");
        }
        if (offset > file_size_ || size > file_size_ - offset) {
            // Only a packet that starts inside the file can have been cut by its end.
            if (ends_at_cut_ && offset <= file_size_) {
                cut_ = true;
                cut_duration_ += duration;
                return {};
            }
            return std::unexpected("packet " + std::to_string(packets_.size()) + " (" +
                                   std::to_string(size) + " bytes at byte " +
                                   std::to_string(offset) + ") lies outside the file");
        }
        // Packets do not share bytes, so together they fit into the file; this also bounds
        // how many a table can make.
        total_ += size;
        if (total_ > file_size_) {
            return std::unexpected(std::string("the packets hold more bytes than the file"));
        }
        packets_.push_back(
            {static_cast<std::size_t>(offset), static_cast<std::uint32_t>(size), time, duration});
        next_time_ = time + duration;
        return {};
    }

    // From now on the file is known to be cut off: the first packet that runs past its end and
    // every later one are counted as lost instead of refused.
    void expect_cut_end() { ends_at_cut_ = true; }
    // A packet ran past the cut end; the caller stops adding and counts the rest's time here.
    bool cut() const { return cut_; }
    void count_cut(std::uint64_t duration) { cut_duration_ += duration; }
    // The time units of the packets lost at the cut end.
    std::uint64_t cut_duration() const { return cut_duration_; }

    // When a packet that follows the last one is decoded, where no table says it.
    std::uint64_t next_time() const { return next_time_; }
    std::size_t file_size() const { return file_size_; }

  private:
    std::size_t file_size_;
    std::vector<OpusPacket>& packets_;
    std::uint64_t total_ = 0;
    std::uint64_t next_time_ = 0;
    bool ends_at_cut_ = false;
    bool cut_ = false;
    std::uint64_t cut_duration_ = 0;
};

}  // namespace velmora::recording_format
