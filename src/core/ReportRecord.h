#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The records between the window and the report's worker. A record is its kind (one byte) and
// its fields, each written on its own: an integer as 4 bytes, least significant first; a text as
// its length in that form, then its bytes. The window sends one Path; the worker sends Line
// and Diagnostic records as they happen and ends with Finished or Failed.
enum class RecordKind : std::uint8_t {
    Path = 'P',        // text: the file, as the bytes the library's open takes
    Line = 'L',        // text: one line of the pane
    Diagnostic = 'D',  // text: one line of the library's error callback
    Finished = 'F',    // no fields: the report is whole
    Failed = 'E',      // integer: the library's result code or 0; text: the error's message
};

struct Record {
    RecordKind kind = RecordKind::Finished;
    std::int32_t code = 0;
    std::string text;
};

// No text in a record is longer; a longer length is a damaged stream.
constexpr std::size_t kMaxRecordText = std::size_t{1} << 20;

// The record's bytes, to be written whole. A text longer than the cap is cut to it.
std::string EncodeRecord(const Record& record);

// Takes a stream of records in pieces as they arrive. Raises Error on a damaged stream.
class RecordReader {
  public:
    void Feed(std::string_view bytes);

    // The next whole record, or none until more bytes come.
    std::optional<Record> Next();

    // Whether the bytes so far end in the middle of a record.
    bool MidRecord() const { return consumed_ < buffer_.size(); }

  private:
    std::string buffer_;
    std::size_t consumed_ = 0;
};
