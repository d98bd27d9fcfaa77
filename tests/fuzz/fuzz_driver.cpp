/*
 * Feeds a target the corpus files unchanged and in sorted order, then inputs the mutator derives
 * from them, until a count or a deadline is reached. The options choose the corpus, the limit and
 * the seed, and the seed starts the one random generator that the mutations draw from. An error or
 * an exception from the target stops the loop at once, after the input has been written to a file.
 * The exit code is 0 for a full pass, 1 for a failing input and 2 for bad options or an empty
 * corpus.
 */
#include "fuzz/fuzz_driver.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>

namespace velmora::fuzz {
namespace {

// Inputs grow by insertion; past this they are cut back, so the loop keeps its pace.
constexpr std::size_t kMaxInput = 64 * 1024;

// Tokens every JSON reader must survive in any place.
const std::vector<std::string> kJsonTokens = {
    "{",
    "}",
    "[",
    "]",
    ",",
    ":",
    "\"",
    "\\",
    "null",
    "true",
    "false",
    "0",
    "-0",
    "1e400",
    "-1",
    "255",
    "256",
    "4294967296",
    "18446744073709551616",
    "1.5",
    "\"\\ud800\"",
    "\"\\u00e9\"",
    "\"\\u0000\"",
    "\xc3",
    "\xff",
    std::string(1, '\0'),
    " ",
    "\n",
    "\t",
    "\"\"",
    "{}",
    "[]",
    "[[[[",
    "{\"\":",
};

struct Options {
    std::filesystem::path corpus;
    double seconds = 3;
    std::uint64_t seed = 0;
    bool seeded = false;
    std::optional<std::uint64_t> runs;
};

// Reads flags strictly in pairs of name and value; when a flag is repeated, the later value wins.
std::expected<Options, std::string> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        // Tested before the flag's name is looked at, so a lone unknown flag is also reported as
        // missing its value.
        if (i + 1 >= argc) {
            return std::unexpected("missing value after " + std::string(flag));
        }
        const std::string value = argv[++i];
        try {
            if (flag == "--corpus") {
                options.corpus = value;
            } else if (flag == "--seconds") {
                options.seconds = std::stod(value);
            } else if (flag == "--seed") {
                options.seed = std::stoull(value);
                // Kept apart from the number so that "--seed 0" is a real choice and not taken for
                // an absent seed.
                options.seeded = true;
            } else if (flag == "--runs") {
                options.runs = std::stoull(value);
            } else {
                return std::unexpected("unknown option " + std::string(flag));
            }
        } catch (const std::exception&) {
            // Reached when stod or stoull throws, on text with no leading number or on a number
            // out of range.
            return std::unexpected("bad value for " + std::string(flag) + ": " + value);
        }
    }
    if (options.corpus.empty()) {
        return std::unexpected(std::string("--corpus DIR is required"));
    }
    return options;
}

std::vector<std::string> read_corpus(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    // Sorted, so a seed means the same inputs on every machine.
    std::ranges::sort(files);
    std::vector<std::string> inputs;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return inputs;
}

// Keeps references to the corpus and the dictionary, so both must outlive it. Its output depends
// on the order of draws from random_: adding, removing or reordering a draw changes what an
// existing seed produces.
class Mutator {
  public:
    Mutator(std::uint64_t seed, const std::vector<std::string>& corpus,
            const std::vector<std::string>& dictionary)
        : random_(seed), corpus_(corpus), dictionary_(dictionary) {}

    std::string next() {
        std::string input = corpus_.empty() ? std::string() : corpus_[below(corpus_.size())];
        // One to four mutations are stacked on the same copy; some may leave it as it was, so an
        // input can equal its corpus file.
        const auto steps = 1 + below(4);
        for (std::size_t i = 0; i < steps; ++i) {
            mutate(input);
        }
        if (input.size() > kMaxInput) {
            input.resize(kMaxInput);
        }
        return input;
    }

  private:
    // Draws from 0 to bound - 1. A bound of 0 is answered without a draw, since bound - 1 would
    // wrap round to the largest size_t.
    std::size_t below(std::size_t bound) {
        return bound == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
    }

    const std::string& token() {
        // With a dictionary, about half the tokens come from it; without one, the shared JSON
        // tokens serve alone.
        const bool own = !dictionary_.empty() && below(2) == 0;
        return own ? dictionary_[below(dictionary_.size())]
                   : kJsonTokens[below(kJsonTokens.size())];
    }

    void mutate(std::string& input) {
        // The + 1 lets the position fall just past the last byte, so insertions can append, and an
        // empty input gives position 0.
        const auto at = below(input.size() + 1);
        switch (below(8)) {
            case 0:  // flip one bit
                if (!input.empty()) {
                    input[below(input.size())] ^= static_cast<char>(1u << below(8));
                }
                break;
            case 1:  // overwrite one byte
                if (!input.empty()) {
                    input[below(input.size())] = static_cast<char>(below(256));
                }
                break;
            case 2:  // insert a token
            // Shares the insertion with case 2, which makes tokens twice as likely as any other
            // single mutation.
            case 3:
                input.insert(at, token());
                break;
            case 4:  // drop a range
                // erase stops at the end of the string, so a range reaching past it is cut short.
                input.erase(at, 1 + below(16));
                break;
            case 5: {  // repeat a range
                // The length is held to what is left after the position. With "abcd", position 1,
                // length 2 and two repeats, "bc" goes in twice and gives "abcbcbcd"; at the very
                // end the copy is empty and nothing changes.
                const auto length = std::min<std::size_t>(1 + below(32), input.size() - at);
                const auto copy = input.substr(at, length);
                for (auto times = below(8); times > 0; --times) {
                    input.insert(at, copy);
                }
                break;
            }
            case 6: {  // splice in a piece of another corpus input
                if (corpus_.empty()) {
                    break;
                }
                const auto& other = corpus_[below(corpus_.size())];
                const auto from = below(other.size() + 1);
                // Overwrites up to 15 bytes with a piece of any length from the other input. The +
                // 1 in both bounds allows an empty piece, which turns the splice into a deletion.
                input.replace(at, below(16), other.substr(from, below(other.size() - from + 1)));
                break;
            }
            default: {  // open containers deep around a point
                const auto depth = 1 + below(400);
                const char open = below(2) == 0 ? '[' : '{';
                input.insert(at, std::string(depth, open));
                if (below(2) == 0) {
                    // The closers go right behind the openers, not behind the text that followed:
                    // "ab" opened 3 deep at position 1 becomes "a[[[]]]b". The other half of the
                    // time the containers stay open, which tests how a reader meets the end of its
                    // text at depth.
                    input.insert(std::min(input.size(), at + depth),
                                 std::string(depth, open == '[' ? ']' : '}'));
                }
                break;
            }
        }
    }

    std::mt19937_64 random_;
    const std::vector<std::string>& corpus_;
    const std::vector<std::string>& dictionary_;
};

// The input as C-style escaped text, cut short for the log.
std::string printable(std::string_view input) {
    std::string out;
    for (const char raw : input.substr(0, 400)) {
        const auto c = static_cast<unsigned char>(raw);
        // The backslash is escaped too, so a literal "\x41" in the input cannot be mistaken for an
        // escaped byte.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += raw;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    // The limit counts input bytes, each of which may take four characters, so the text can reach
    // 1600 characters before this suffix.
    if (input.size() > 400) {
        out += "... (" + std::to_string(input.size()) + " bytes)";
    }
    return out;
}

// Turns an escaped exception into the same kind of error as a broken property, so run has one
// failure path to handle.
std::expected<void, std::string> run_guarded(const Target& target, std::string_view input) {
    try {
        return target.run_one(input);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("exception escaped: ") + e.what());
    } catch (...) {
        return std::unexpected(std::string("unknown exception escaped"));
    }
}

}  // namespace

int run(int argc, char** argv, const Target& target) {
    auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(target.name.size()), target.name.data(),
                     options.error().c_str());
        return 2;
    }
    const auto corpus = read_corpus(options->corpus);
    if (corpus.empty()) {
        std::fprintf(stderr, "no corpus inputs in %s\n", options->corpus.c_str());
        return 2;
    }
    const auto seed = options->seeded ? options->seed : std::random_device{}();
    std::printf("%.*s: seed %llu, %zu corpus inputs\n", static_cast<int>(target.name.size()),
                target.name.data(), static_cast<unsigned long long>(seed), corpus.size());
    // Flushed now because a crash inside the target would lose buffered output, and with it the
    // seed.
    std::fflush(stdout);

    Mutator mutator(seed, corpus, target.dictionary);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(options->seconds));
    std::uint64_t run_count = 0;
    // With --runs the clock is ignored and the number counts mutated inputs only: 10 corpus files
    // and --runs 5 make 15 inputs. Without it the corpus still runs to its end after the deadline
    // has passed, so --seconds 0 runs the corpus alone.
    const auto more = [&] {
        if (options->runs) {
            return run_count < corpus.size() + *options->runs;
        }
        return run_count < corpus.size() || std::chrono::steady_clock::now() < deadline;
    };
    while (more()) {
        const auto input = run_count < corpus.size() ? corpus[run_count] : mutator.next();
        // Counted before the run, so the reported number starts at 1. If input 14 fails with 10
        // corpus files, the same seed and corpus with --runs 4 go just far enough to reach it.
        ++run_count;
        if (auto ran = run_guarded(target, input); !ran) {
            // The name holds only the target, so a later failure of the same target in this folder
            // overwrites the file.
            const auto kept = std::filesystem::current_path() /
                              ("fuzz-failure-" + std::string(target.name) + ".bin");
            std::ofstream(kept, std::ios::binary) << input;
            std::fprintf(
                stderr, "FAILED on input %llu (seed %llu): %s\n  input: %s\n  kept in %s\n",
                static_cast<unsigned long long>(run_count), static_cast<unsigned long long>(seed),
                ran.error().c_str(), printable(input).c_str(), kept.c_str());
            return 1;
        }
    }
    std::printf("%.*s: %llu inputs, no fault\n", static_cast<int>(target.name.size()),
                target.name.data(), static_cast<unsigned long long>(run_count));
    return 0;
}

}  // namespace velmora::fuzz
