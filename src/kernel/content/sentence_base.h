// The sentence base: raw text the manager imported into `txts` is cut into
// single sentences and stored in `juzidb`, from which the writer draws every
// new article body.
//
// A sentence ends with the full-width full stop "。". Before cutting, the
// text is normalised: spaces and line breaks vanish, some ASCII punctuation
// becomes full-width, quotes go, every ASCII "." becomes a sentence end, and
// runs of two or more full stops become runs of ASCII dots, which do not end
// a sentence.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kernel/content/content_db.h"

namespace quillon {

// The full-width full stop the kernel cuts at.
inline constexpr std::string_view kFullStop = "。";

// The normalised text: an ordered list of replacements, each applied to the
// result of the one before.
std::string DO_format_txt(std::string_view txt);

// `txt` cut right after every `cutchar`; each piece keeps its separator. The
// text after the last separator is the last piece, the empty text when `txt`
// ends with the separator. An empty `cutchar` gives `txt` as one piece.
std::vector<std::string> CutTxt(std::string_view txt, std::string_view cutchar);

// The sentences of one raw text, in order, as they are stored: normalised,
// cut at "。", ASCII spaces trimmed, empty pieces dropped, one leading "，"
// removed.
std::vector<std::string> SentencesOf(std::string_view txt);

// The most bytes a stored sentence holds: `juzidb`.`juzi` is a TEXT column.
inline constexpr size_t kMaxSentenceBytes = 65535;

// `s` cut to at most `max_bytes` bytes on a UTF-8 character boundary.
std::string_view CutToBytes(std::string_view s, size_t max_bytes);

// Cuts every `txts` row that exists when it starts, in ascending `id`. Each
// row's sentences and the deletion of the row are one transaction, so a
// failure leaves the row with none of its sentences stored. A sentence
// longer than the column is cut at the column's limit (with a console line),
// so a row always fits. A row the database still refuses is reported once
// and skipped for the rest of the process (db.failed_rows()); a lost
// connection leaves it waiting for the next pass. A row that yields no
// sentence stays. Stops between rows when the kernel stops.
void TxtWorkRun(ContentDb& db);

}  // namespace quillon
