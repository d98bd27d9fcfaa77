// The record reader on any text: it answers a value or a message, never more, and its quick
// scans agree with the full reader.

#include "common/json_record.h"
#include "fuzz/fuzz_driver.h"

namespace velmora::json {
namespace {

// kEveryType takes the address of this record, so it has to be declared first and live as long.
const RecordSpec kInner{"struct Inner",
                        {{"id", FieldType::U32}, {"tags", FieldType::StringArray, true}}};
// One field of every type, so each conversion meets the mutated values.
const RecordSpec kEveryType{"struct Every",
                            {{"text"},
                             {"flag", FieldType::Bool, true},
                             {"small", FieldType::I32, true},
                             {"count", FieldType::U32, true},
                             {"big", FieldType::U64, true},
                             {"ratio", FieldType::F64, true},
                             {"inner", FieldType::Record, true, &kInner},
                             {"names", FieldType::StringArray, true},
                             {"audio", FieldType::Bytes, true},
                             {"anything", FieldType::Any, true}}};

// Builds the error the checks return; the separator appears only with a detail, so "a" and "b"
// give "a: b" and "a" alone stays "a".
std::expected<void, std::string> broken(std::string what, std::string_view detail = {}) {
    return std::unexpected(std::move(what) + (detail.empty() ? "" : ": ") + std::string(detail));
}

// What the reader answers must read back to itself.
std::expected<void, std::string> record_reads_back(std::string_view text) {
    const auto read = read_record(text, kEveryType);
    // A refusal passes, as the property speaks only of text the reader accepts.
    if (!read) {
        return {};
    }
    // The cast to string_view selects the reading from text; another call in run_one passes an
    // already parsed value. The temporary string lives until the end of this statement, long
    // enough for the call.
    const auto again = read_record(std::string_view(compact(*read)), kEveryType);
    if (!again) {
        return broken("a record's own text is refused", again.error());
    }
    if (*again != *read) {
        return broken("a record reads back different", compact(*again));
    }
    return {};
}

// The same round trip as record_reads_back but with no record spec, so it covers values of any
// shape.
std::expected<void, std::string> document_reads_back(std::string_view text) {
    const auto read = read_document(text);
    if (!read) {
        return {};
    }
    const auto again = read_document(compact(*read));
    if (!again || *again != *read) {
        return broken("a document does not read back to itself");
    }
    return {};
}

// The quick byte scan and the full reader accept the same arrays with the same bytes.
std::expected<void, std::string> byte_scan_agrees(std::string_view text) {
    const auto bytes = read_byte_array(text);
    const auto read = read_document(text);
    // Works out from the full reader whether the text is an array of bytes. An empty array leaves
    // this true, so the quick scan must accept "[]" as well.
    bool all_bytes = read && read->is_array();
    if (all_bytes) {
        for (const auto& item : *read) {
            // The integer test comes first and guards the conversions, and it rules out 1.0, which
            // parses as a float. An unsigned value too large for int64_t, such as
            // 18446744073709551615, turns negative on conversion and fails the lower bound.
            all_bytes = all_bytes && item.is_number_integer() && item.get<std::int64_t>() >= 0 &&
                        item.get<std::int64_t>() <= 255;
        }
    }
    // Checked in both directions: the scan may neither accept what the full reader does not see as
    // bytes nor refuse what it does.
    if (bytes.has_value() != all_bytes) {
        return broken(
            bytes ? "bytes read from text the full reader refuses as bytes" : "byte text refused",
            bytes ? std::string_view{} : std::string_view(bytes.error()));
    }
    if (bytes) {
        for (std::size_t i = 0; i < bytes->size(); ++i) {
            if ((*read)[i].get<int>() != (*bytes)[i]) {
                return broken("bytes differ from the full reader's");
            }
        }
    }
    return {};
}

// Every member the split answers is one well-formed value.
std::expected<void, std::string> members_are_values(std::string_view text) {
    const auto members = split_object_members(text);
    if (!members) {
        return {};
    }
    for (const auto& member : *members) {
        // accept demands that the whole slice is one value, so a slice cut too short or carrying a
        // stray comma fails here.
        if (!Json::accept(member.value_text)) {
            return broken("a member's value is not one JSON value", member.value_text);
        }
    }
    return {};
}

// Reading byte arrays while splitting answers what the general split answers, and the bytes
// read_byte_array reads from the same value.
std::expected<void, std::string> split_with_bytes_agrees(std::string_view text) {
    // Naming keys asks the split to read bytes as it goes; both names are also in the target's
    // dictionary, so mutated inputs meet them often.
    const std::string_view keys[] = {"audio", "text"};
    const auto quick = split_object_members(text, keys);
    const auto general = split_object_members(text);
    // Both splits must succeed or both must refuse, and with the same message. quick.error() is
    // reached only when the two agree on refusing, so it always has an error to read.
    if (quick.has_value() != general.has_value() ||
        (!general && quick.error() != general.error())) {
        return broken("the split with bytes answers otherwise than the general split");
    }
    if (!general) {
        return {};
    }
    if (quick->size() != general->size()) {
        return broken("the split with bytes finds other members");
    }
    // Compared index by index, so the order of the members has to match as well as their keys and
    // raw text.
    for (std::size_t i = 0; i < general->size(); ++i) {
        const auto& member = (*quick)[i];
        if (member.key != (*general)[i].key || member.value_text != (*general)[i].value_text) {
            return broken("the split with bytes finds other members", member.key);
        }
        // A member without bytes is no failure here; where bytes are present, they must equal a
        // separate read of the same text.
        if (member.bytes) {
            const auto read = read_byte_array(member.value_text);
            if (!read || *read != *member.bytes) {
                return broken("bytes read while splitting differ", member.value_text);
            }
        }
    }
    return {};
}

// Runs the checks in the listed order and returns the first that breaks, so later ones are not
// reported for that input.
std::expected<void, std::string> run_one(std::string_view input) {
    for (const auto check : {record_reads_back, document_reads_back, byte_scan_agrees,
                             members_are_values, split_with_bytes_agrees}) {
        if (auto held = check(input); !held) {
            return held;
        }
    }
    // A parsed value of any depth meets the same checks without harm.
    const auto parsed = Json::parse(input, nullptr, false);
    // Parsing with exceptions turned off marks bad text as discarded instead of throwing. The
    // answers below are ignored on purpose: only a crash or an escaped exception counts, and
    // run_guarded reports the latter.
    if (!parsed.is_discarded()) {
        for (const auto type : {FieldType::String, FieldType::U64, FieldType::StringArray,
                                FieldType::Bytes, FieldType::Any}) {
            (void)check_type(parsed, type);
        }
        (void)read_record(parsed, kEveryType);
    }
    return {};
}

}  // namespace
}  // namespace velmora::json

// The dictionary holds the field names of both records, so spliced text can hit real fields. It
// adds values at the edges of their types: 0 and 255 for a byte, and -2147483649, one below the
// smallest 32-bit signed integer.
int main(int argc, char** argv) {
    return velmora::fuzz::run(
        argc, argv,
        {"json_record",
         {"\"text\"", "\"flag\"", "\"small\"", "\"count\"", "\"big\"", "\"ratio\"", "\"inner\"",
          "\"id\"", "\"tags\"", "\"names\"", "\"audio\"", "\"anything\"", "[0,255]", "-2147483649"},
         velmora::json::run_one});
}
