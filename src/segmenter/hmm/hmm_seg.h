// Cutting of text that the dictionary cannot cut well, chiefly runs of Han
// characters that form no dictionary word, with a four-state hidden Markov
// model (see prob_trans.h) and per-state emission tables (prob_emit.h).
//
// The model is process-wide. The built-in emission tables are loaded once
// at program start; LoadModel replaces them. A replacement is built
// completely and then switched in atomically, so it may run while other
// threads cut: every Cut works with the one whole model it saw first.
//
// Thread safety: every function here may be called from any thread.
#ifndef VORL_SEGMENTER_HMM_HMM_SEG_H_
#define VORL_SEGMENTER_HMM_HMM_SEG_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "segmenter/hmm/prob_emit.h"

namespace re2 {
class RE2;
}

namespace vorl::hmm {

// "\p{Han}+": a run of Han characters.
const re2::RE2& regHan();
// "(\d+\.\d+|[a-zA-Z0-9]+)": an ASCII decimal number with a point, or a run
// of ASCII letters and digits. Leftmost-first: at one start the first
// alternative that matches wins.
const re2::RE2& regSkip();

// Replaces the emission tables. With fewer than four maps the built-in
// tables are loaded; otherwise maps 0, 1, 2, 3 become the tables of B, E, M
// and S (in this order) and further maps are ignored.
void LoadModel(const std::vector<ProbMap>& prob = {});

// The model later cuts use. Never null.
std::shared_ptr<const Model> CurrentModel();

// Cuts `sentence` into words: each Han run by the model, each ASCII
// number or letter/digit run whole, and every other text between those
// runs as one word per gap. The words concatenate to `sentence`; none is
// empty. Bytes that are not valid UTF-8 never match a run and stay in
// the gap words as they are.
std::vector<std::string> Cut(std::string_view sentence);

// Cuts one run of Han characters by the tags Viterbi gives it under
// `model`: B opens a word, E closes it, S is a word of its own; characters
// after the last closed word form one final word. Appends to `out`.
void internalCut(const Model& model, std::string_view sentence, std::vector<std::string>* out);

// Same, under the current model, returning the words.
std::vector<std::string> internalCut(std::string_view sentence);

}  // namespace vorl::hmm

#endif  // VORL_SEGMENTER_HMM_HMM_SEG_H_
