#include "ReportRecord.h"

#include "Error.h"

namespace {

void PutInteger(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

void PutText(std::string& out, std::string_view text) {
    text = text.substr(0, kMaxRecordText);
    PutInteger(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

bool HasText(RecordKind kind) {
    return kind != RecordKind::Finished && kind != RecordKind::Kind && kind != RecordKind::Progress;
}

// Reads the fields from a position; none when the bytes end first.
class FieldCursor {
  public:
    FieldCursor(const std::string& bytes, std::size_t at) : bytes_(bytes), at_(at) {}

    std::optional<std::uint32_t> Integer() {
        if (bytes_.size() - at_ < 4) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value |= std::uint32_t{static_cast<unsigned char>(bytes_[at_ + i])} << (8 * i);
        }
        at_ += 4;
        return value;
    }

    std::optional<std::string> Text() {
        const std::optional<std::uint32_t> length = Integer();
        if (!length) {
            return std::nullopt;
        }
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

    std::size_t At() const { return at_; }

  private:
    const std::string& bytes_;
    std::size_t at_;
};

}  // namespace

std::string EncodeRecord(const Record& record) {
    std::string out(1, static_cast<char>(record.kind));
    if (record.kind == RecordKind::Failed || record.kind == RecordKind::Kind) {
        PutInteger(out, static_cast<std::uint32_t>(record.code));
    }
    if (record.kind == RecordKind::Kind) {
        PutInteger(out, record.pageSize);
        PutInteger(out, record.swapped ? 1 : 0);
        PutInteger(out, record.magic);
        PutInteger(out, record.encryption);
    }
    if (record.kind == RecordKind::Progress) {
        PutInteger(out, record.doneKiB);
        PutInteger(out, record.totalKiB);
    }
    if (HasText(record.kind)) {
        PutText(out, record.text);
    }
    return out;
}

void RecordReader::Feed(std::string_view bytes) {
    buffer_.erase(0, consumed_);
    consumed_ = 0;
    buffer_ += bytes;
}

std::optional<Record> RecordReader::Next() {
    if (consumed_ >= buffer_.size()) {
        return std::nullopt;
    }
    Record record;
    record.kind = static_cast<RecordKind>(buffer_[consumed_]);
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
        const std::optional<std::uint32_t> swapped = pageSize ? fields.Integer() : std::nullopt;
        const std::optional<std::uint32_t> magic = swapped ? fields.Integer() : std::nullopt;
        const std::optional<std::uint32_t> encryption = magic ? fields.Integer() : std::nullopt;
        if (!encryption) {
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
    }
    if (record.kind == RecordKind::Progress) {
        const std::optional<std::uint32_t> done = fields.Integer();
        const std::optional<std::uint32_t> total = done ? fields.Integer() : std::nullopt;
        if (!total) {
            return std::nullopt;
        }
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
    consumed_ = fields.At();
    return record;
}
