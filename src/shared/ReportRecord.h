#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Secret.h"

// The records between the window and the report's worker. A record is its kind (one byte) and
// its fields, each written on its own: an integer as 4 bytes, least significant first; a text as
// its length in that form, then its bytes. The window sends one request (Report, Identify or
// Verify); the worker sends Unconfined records before it opens the file, Line, Diagnostic and
// Progress records as they happen, and ends with Finished, Failed or, for Identify, Kind.
// A request's second text is the file's password, empty for none (at most kMaxPasswordBytes).
enum class RecordKind : std::uint8_t {
    Report = 'P',      // texts: the file, as the bytes the library's open takes, and its
                       // password: report it
    Identify = 'I',    // texts: the file and its password: say what kind of database it is
    Verify = 'V',      // texts: the file and its password: run the library's verifier on it
    Line = 'L',        // text: one line of the pane
    Diagnostic = 'D',  // text: one line of the library's error callback
    Finished = 'F',    // no fields: the report is whole
    Failed = 'E',      // integer: the library's result code or 0; text: the error's message
    Unconfined = 'U',  // text: a layer of the worker's confinement this system could not apply
    Progress = 'G',    // integers: KiB of the file read so far, KiB of the file (at least 1)
    Kind = 'K',        // integers: the access method (DBTYPE, DB_UNKNOWN when it cannot be
                       // opened), the page size, 1 when in the other byte order, the magic number
                       // as the file's first page holds it in this machine's order, the first
                       // page's encryption byte (0 to 255; 0: not encrypted), 1 when the library
                       // opened it (else the access method is the one the page's header names,
                       // or DB_UNKNOWN)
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
    bool opened = false;
    // Progress only: what has been read of the file so far, of its whole size, in KiB.
    std::uint32_t doneKiB = 0;
    std::uint32_t totalKiB = 0;
};

// No text in a record is longer; a longer length is a damaged stream.
constexpr std::size_t kMaxRecordText = std::size_t{1} << 20;

// The record's bytes, to be written whole. A text longer than the cap is cut to it. A request
// gets an empty password.
std::string EncodeRecord(const Record& record);

// A request's bytes with the password, in a buffer that is wiped when it goes. Raises Error
// for a request kind it is not, a path past kMaxRecordText or a password past
// kMaxPasswordBytes.
Secret EncodeRequest(RecordKind kind, std::string_view path, const Secret& password);

// The one request the bytes hold whole, or false; the password is copied into password alone.
bool DecodeRequest(std::string_view bytes, RecordKind& kind, std::string& path, Secret& password);

// The bytes of the longest request: what the worker reads at most.
std::size_t MaxRequestBytes();

// Takes a stream of records in pieces as they arrive. Raises Error on a damaged stream. A
// request's password is read past and wiped, never kept.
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
