#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The records between the window and the report's worker. A record is its kind (one byte) and
// its fields, each written on its own: an integer as 4 bytes, least significant first; a text as
// its length in that form, then its bytes. The window sends one request (Report, Identify or
// Verify); the worker sends Unconfined records before it opens the file, Line, Diagnostic and
// Progress records as they happen, and ends with Finished, Failed or, for Identify, Kind.
enum class RecordKind : std::uint8_t {
    Report = 'P',      // text: the file, as the bytes the library's open takes: report it
    Identify = 'I',    // text: the file: say what kind of database it is
    Verify = 'V',      // text: the file: run the library's verifier on it
    Line = 'L',        // text: one line of the pane
    Diagnostic = 'D',  // text: one line of the library's error callback
    Finished = 'F',    // no fields: the report is whole
    Failed = 'E',      // integer: the library's result code or 0; text: the error's message
    Unconfined = 'U',  // text: a layer of the worker's confinement this system could not apply
    Progress = 'G',    // integers: KiB of the file read so far, KiB of the file (at least 1)
    Kind = 'K',        // integers: the access method (DBTYPE, DB_UNKNOWN when it cannot be
                       // opened), the page size, 1 when in the other byte order, the magic number
                       // as the file's first page holds it in this machine's order, the first
                       // page's encryption byte (0 to 255; 0: not encrypted)
};

struct Record {
    RecordKind kind = RecordKind::Finished;
    std::int32_t code = 0;
    std::string text;
    // Kind only.
    std::uint32_t pageSize = 0;
    bool swapped = false;
    std::uint32_t magic = 0;
    std::uint32_t encryption = 0;
    // Progress only: what has been read of the file so far, of its whole size, in KiB.
    std::uint32_t doneKiB = 0;
    std::uint32_t totalKiB = 0;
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
