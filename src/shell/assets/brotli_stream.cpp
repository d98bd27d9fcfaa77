/*
 * Runs the Brotli decoder in rounds, each offering at most 4096 bytes of input and collecting at
 * most 4096 of output. Output gathered before an error is dropped, as only a completed stream is
 * returned.
 */
#include "shell/assets/brotli_stream.h"

#include <brotli/decode.h>

#include <memory>

namespace velmora::shell::assets {
namespace {

constexpr std::size_t kBlockBytes = 4096;

// Lets unique_ptr free the decoder on every way out of the function.
struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> decompress_brotli(std::span<const std::uint8_t> stream) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> output;
    // Only a first guess: the output usually outgrows the compressed size and the vector then
    // grows.
    output.reserve(stream.size());

    std::size_t offset = 0;
    std::uint8_t block[kBlockBytes];
    for (;;) {
        // Feed at most one block per round, as the served entries are large and the decoder
        // keeps its own window.
        std::size_t available_in = std::min(kBlockBytes, stream.size() - offset);
        const std::uint8_t* next_in = stream.data() + offset;
        std::size_t available_out = sizeof(block);
        std::uint8_t* next_out = block;
        const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
        // The decoder moves next_in past what it consumed, so bytes it left are offered again next
        // round.
        offset = static_cast<std::size_t>(next_in - stream.data());
        // Done before the result is looked at, since the round that ends the stream can also
        // produce bytes. next_out is one past the last byte written.
        output.insert(output.end(), block, next_out);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Bytes after the end of the stream make it corrupt.
                if (offset != stream.size()) {
                    return std::nullopt;
                }
                return output;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                continue;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                // With no input left, another round could not progress and the loop would never
                // end.
                if (offset >= stream.size()) {
                    return std::nullopt;  // truncated
                }
                continue;
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return std::nullopt;
        }
    }
}

}  // namespace velmora::shell::assets
