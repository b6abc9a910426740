/*
 * Writes and reads the records as bytes. The encoders and the readers take the fields in one fixed
 * order (kind, code, the kind's own integers, text, password), so a change on one side needs the
 * same change on the other. DecodeRequest judges a complete buffer and answers false to whatever
 * does not fit it exactly. RecordReader gathers pieces instead: bytes that end early mean waiting
 * for more, while impossible values raise Error.
 */
#include "ReportRecord.h"

#include "Error.h"
#include "ReportBounds.h"

namespace {

// Shifting fixes the byte order whatever the machine's own: 0x1234 is written as 34 12 00 00.
void PutInteger(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

// The cut comes before the length is written, so that the length matches the bytes that follow it.
void PutText(std::string& out, std::string_view text) {
    text = text.substr(0, kMaxRecordText);
    PutInteger(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

// True for the requests too: their path travels as the text.
bool HasText(RecordKind kind) {
    return kind != RecordKind::Finished && kind != RecordKind::Kind && kind != RecordKind::Progress;
}

bool IsRequest(RecordKind kind) {
    return kind == RecordKind::Report || kind == RecordKind::Identify || kind == RecordKind::Verify;
}

// Reads four bytes unchecked; the caller must have made sure of them.
std::uint32_t ReadInteger(std::string_view bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= std::uint32_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    }
    return value;
}

// The integer's bytes without a std::string, which might reallocate a secret's copy away.
void IntegerBytes(std::uint32_t value, char (&out)[4]) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// Reads the fields from a position; none when the bytes end first.
class FieldCursor {
  public:
    // Holds a reference, so the string must outlive the cursor. The position must not lie past the
    // end, or the subtractions below would wrap to a huge count.
    FieldCursor(const std::string& bytes, std::size_t at) : bytes_(bytes), at_(at) {}

    std::optional<std::uint32_t> Integer() {
        if (bytes_.size() - at_ < 4) {
            return std::nullopt;
        }
        const std::uint32_t value = ReadInteger(std::string_view(bytes_).substr(at_, 4));
        at_ += 4;
        return value;
    }

    std::optional<std::string> Text() {
        const std::optional<std::uint32_t> length = Integer();
        if (!length) {
            return std::nullopt;
        }
        // Checked before the wait for the bytes: a damaged length such as 0xFFFFFFFF would
        // otherwise keep the reader buffering towards 4 GiB.
        if (*length > kMaxRecordText) {
            throw Error("a text of " + std::to_string(*length) + " bytes");
        }
        if (bytes_.size() - at_ < *length) {
            return std::nullopt;
        }
        std::string text = bytes_.substr(at_, *length);
        at_ += *length;
        return text;
    }

    // Steps over a text, wiping it in place; false when the bytes end first.
    std::optional<bool> SkipSecretText(std::string& bytes) {
        // The length is read through bytes_ but the wipe goes through the parameter, so both must
        // be the same string. Nothing is wiped until the whole text has arrived.
        const std::optional<std::uint32_t> length = Integer();
        if (!length) {
            return std::nullopt;
        }
        if (*length > kMaxPasswordBytes) {
            throw Error("a password of " + std::to_string(*length) + " bytes");
        }
        if (bytes.size() - at_ < *length) {
            return std::nullopt;
        }
        WipeBytes(bytes.data() + at_, *length);
        at_ += *length;
        return true;
    }

    std::size_t At() const { return at_; }

  private:
    const std::string& bytes_;
    std::size_t at_;
};

}  // namespace

std::string EncodeRecord(const Record& record) {
    std::string out(1, static_cast<char>(record.kind));
    // A Kind record carries its access method in code. The cast keeps the bits of a negative code,
    // and Next casts them back: -1 travels as FF FF FF FF.
    if (record.kind == RecordKind::Failed || record.kind == RecordKind::Kind) {
        PutInteger(out, static_cast<std::uint32_t>(record.code));
    }
    if (record.kind == RecordKind::Kind) {
        PutInteger(out, record.pageSize);
        PutInteger(out, record.swapped ? 1 : 0);
        PutInteger(out, record.magic);
        PutInteger(out, record.encryption);
        PutInteger(out, record.opened ? 1 : 0);
    }
    if (record.kind == RecordKind::Progress) {
        PutInteger(out, record.doneKiB);
        PutInteger(out, record.totalKiB);
    }
    if (HasText(record.kind)) {
        PutText(out, record.text);
    }
    // The zero length must be written even so, because Next looks for a second text after a
    // request's path and would otherwise wait for it.
    if (IsRequest(record.kind)) {
        PutInteger(out, 0);  // no password
    }
    return out;
}

std::size_t MaxRequestBytes() {
    // Kind, path length, path, password length, password: 1 + 4 + 1,048,576 + 4 + 65,536 =
    // 1,114,121 bytes.
    return 1 + 4 + kMaxRecordText + 4 + kMaxPasswordBytes;
}

Secret EncodeRequest(RecordKind kind, std::string_view path, const Secret& password) {
    // A path that is too long raises here instead of being cut as in PutText, since a cut path
    // would name another file.
    if (!IsRequest(kind) || path.size() > kMaxRecordText || password.Size() > kMaxPasswordBytes) {
        throw Error("no request of kind " + std::to_string(static_cast<unsigned>(kind)) +
                    " for a path of " + std::to_string(path.size()) + " bytes and a password of " +
                    std::to_string(password.Size()));
    }
    // The capacity is the exact sum of the five pieces, so none of the appends below can be
    // refused and their results need no test.
    Secret out(1 + 4 + path.size() + 4 + password.Size());
    char length[4];
    const char kindByte = static_cast<char>(kind);
    IntegerBytes(static_cast<std::uint32_t>(path.size()), length);
    out.Append({&kindByte, 1});
    out.Append({length, 4});
    out.Append(path);
    IntegerBytes(static_cast<std::uint32_t>(password.Size()), length);
    out.Append({length, 4});
    out.Append(password.View());
    return out;
}

bool DecodeRequest(std::string_view bytes, RecordKind& kind, std::string& path, Secret& password) {
    if (bytes.size() < 1 + 4 || !IsRequest(static_cast<RecordKind>(bytes[0]))) {
        return false;
    }
    const std::uint32_t pathLength = ReadInteger(bytes.substr(1, 4));
    // The size is known to be at least 5, so the subtraction cannot wrap. The 4 more bytes are the
    // password's length: a path of 10 bytes needs 19 in all before that length may be read.
    if (pathLength > kMaxRecordText || bytes.size() - 5 < std::size_t{pathLength} + 4) {
        return false;
    }
    const std::size_t at = 5 + std::size_t{pathLength};
    const std::uint32_t passwordLength = ReadInteger(bytes.substr(at, 4));
    // Exactly one record: anything after it is no request of the window's.
    if (passwordLength > kMaxPasswordBytes || bytes.size() - at - 4 != passwordLength) {
        return false;
    }
    // The outputs are set only after each check has passed, so a refused request leaves the
    // caller's kind, path and password as they were.
    Secret taken(passwordLength);
    taken.Append(bytes.substr(at + 4, passwordLength));
    kind = static_cast<RecordKind>(bytes[0]);
    path.assign(bytes.substr(5, pathLength));
    password = std::move(taken);
    return true;
}

void RecordReader::Feed(std::string_view bytes) {
    // Records already returned are dropped here and not in Next, so the remaining bytes are moved
    // once per piece and not once per record.
    buffer_.erase(0, consumed_);
    consumed_ = 0;
    buffer_ += bytes;
}

// Parses from consumed_ and moves it only when the record is whole. A return of none thus leaves
// the record to be parsed again from its kind byte after the next Feed, and after an Error a
// further call meets the same bytes.
std::optional<Record> RecordReader::Next() {
    if (consumed_ >= buffer_.size()) {
        return std::nullopt;
    }
    Record record;
    record.kind = static_cast<RecordKind>(buffer_[consumed_]);
    // The cast above accepts any byte, so unknown kinds must be refused before the fields, whose
    // layout depends on the kind.
    switch (record.kind) {
        case RecordKind::Report:
        case RecordKind::Identify:
        case RecordKind::Verify:
        case RecordKind::Kind:
        case RecordKind::Line:
        case RecordKind::Diagnostic:
        case RecordKind::Finished:
        case RecordKind::Failed:
        case RecordKind::Unconfined:
        case RecordKind::Progress:
            break;
        default:
            throw Error("a record of unknown kind " +
                        std::to_string(static_cast<unsigned char>(buffer_[consumed_])));
    }
    FieldCursor fields(buffer_, consumed_ + 1);
    if (record.kind == RecordKind::Failed || record.kind == RecordKind::Kind) {
        const std::optional<std::uint32_t> code = fields.Integer();
        if (!code) {
            return std::nullopt;
        }
        record.code = static_cast<std::int32_t>(*code);
    }
    if (record.kind == RecordKind::Kind) {
        const std::optional<std::uint32_t> pageSize = fields.Integer();
        // Each read depends on the one before, so the last has a value only when all five do, and
        // one test is enough.
        const std::optional<std::uint32_t> swapped = pageSize ? fields.Integer() : std::nullopt;
        const std::optional<std::uint32_t> magic = swapped ? fields.Integer() : std::nullopt;
        const std::optional<std::uint32_t> encryption = magic ? fields.Integer() : std::nullopt;
        const std::optional<std::uint32_t> opened = encryption ? fields.Integer() : std::nullopt;
        if (!opened) {
            return std::nullopt;
        }
        // The page holds it in one byte.
        if (*encryption > 0xFF) {
            throw Error("an encryption byte of " + std::to_string(*encryption));
        }
        record.pageSize = *pageSize;
        record.swapped = *swapped != 0;
        record.magic = *magic;
        record.encryption = *encryption;
        record.opened = *opened != 0;
    }
    if (record.kind == RecordKind::Progress) {
        const std::optional<std::uint32_t> done = fields.Integer();
        const std::optional<std::uint32_t> total = done ? fields.Integer() : std::nullopt;
        if (!total) {
            return std::nullopt;
        }
        // With a total of at least 1 and done no greater, a share computed from the two lies
        // between 0 and 1.
        if (*total == 0 || *done > *total) {
            throw Error("a progress of " + std::to_string(*done) + " of " + std::to_string(*total) +
                        " KiB");
        }
        record.doneKiB = *done;
        record.totalKiB = *total;
    }
    if (HasText(record.kind)) {
        std::optional<std::string> text = fields.Text();
        if (!text) {
            return std::nullopt;
        }
        record.text = std::move(*text);
    }
    if (IsRequest(record.kind) && !fields.SkipSecretText(buffer_)) {
        return std::nullopt;
    }
    consumed_ = fields.At();
    return record;
}
