#include "segmenter/hmm/hmm_seg.h"

#include <re2/re2.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

#include "base/mutex.h"
#include "base/utf8.h"
#include "segmenter/hmm/viterbi.h"

namespace vorl::hmm {
namespace {

// Holds the current model. Writers swap the pointer under the mutex; a
// reader keeps a per-thread copy and takes the mutex only after a swap, so
// cuts on many threads do not contend while the model stays the same.
class ModelSlot {
 public:
  explicit ModelSlot(std::shared_ptr<const Model> model) : model_(std::move(model)) {}

  std::shared_ptr<const Model> Load() {
    struct Cached {
      const ModelSlot* slot = nullptr;
      uint64_t version = 0;
      std::shared_ptr<const Model> model;
    };
    thread_local Cached cached;
    const uint64_t v = version_.load(std::memory_order_acquire);
    if (cached.slot != this || cached.version != v) {
      base::MutexLock lock(&mu_);
      cached = {this, version_.load(std::memory_order_relaxed), model_};
    }
    return cached.model;
  }

  void Store(std::shared_ptr<const Model> model) {
    std::shared_ptr<const Model> old;
    {
      base::MutexLock lock(&mu_);
      old = std::exchange(model_, std::move(model));
      version_.fetch_add(1, std::memory_order_release);
    }
    // `old` is freed here, outside the lock, unless a reader still holds it.
  }

 private:
  base::Mutex mu_;
  std::shared_ptr<const Model> model_ GUARDED_BY(mu_);
  std::atomic<uint64_t> version_{1};
};

ModelSlot& Slot() {
  // Function-local, so a cut from another translation unit's static
  // initialiser still finds the built-in model in place.
  static ModelSlot slot(loadDefEmit());
  return slot;
}

// Compiles the patterns and loads the built-in tables at program start,
// before main, so the first cut pays for neither.
[[maybe_unused]] const bool kStartup = [] {
  regHan();
  regSkip();
  Slot();
  return true;
}();

// Leftmost match of `re` in `text`, as a view into `text`; a view with a
// null data() when there is none.
std::string_view Find(const re2::RE2& re, std::string_view text) {
  re2::StringPiece m;
  if (!re.Match(text, 0, text.size(), re2::RE2::UNANCHORED, &m, 1)) return {};
  return std::string_view(m.data(), m.size());
}

// The leftmost match of one pattern in a text whose front is cut away bit
// by bit; searches again only once the front has moved past the match.
class MatchCache {
 public:
  explicit MatchCache(const re2::RE2& re) : re_(re) {}

  std::string_view Next(std::string_view rest) {
    if (!searched_ || (!none_ && match_.data() < rest.data())) {
      match_ = Find(re_, rest);
      none_ = match_.data() == nullptr;
      searched_ = true;
    }
    return none_ ? std::string_view() : match_;
  }

 private:
  const re2::RE2& re_;
  std::string_view match_;
  bool searched_ = false;
  bool none_ = false;
};

}  // namespace

const re2::RE2& regHan() {
  static const re2::RE2 re("\\p{Han}+");
  return re;
}

const re2::RE2& regSkip() {
  static const re2::RE2 re("(\\d+\\.\\d+|[a-zA-Z0-9]+)");
  return re;
}

void LoadModel(const std::vector<ProbMap>& prob) {
  std::shared_ptr<const Model> model =
      prob.size() < kNumStates ? loadDefEmit() : ModelFromMaps(prob[0], prob[1], prob[2], prob[3]);
  Slot().Store(std::move(model));
}

std::shared_ptr<const Model> CurrentModel() { return Slot().Load(); }

void internalCut(const Model& model, std::string_view sentence, std::vector<std::string>* out) {
  std::vector<char32_t> runes;
  std::vector<size_t> offsets;  // byte offset of each rune, then the end
  runes.reserve(sentence.size() / 3 + 1);
  offsets.reserve(sentence.size() / 3 + 2);
  base::ForEachRune(sentence, [&](char32_t c, size_t pos, int) {
    runes.push_back(c);
    offsets.push_back(pos);
  });
  offsets.push_back(sentence.size());
  if (runes.empty()) return;
  const std::string tags = Viterbi(model, runes, kStates).tags;
  size_t begin = 0;
  size_t next = 0;
  for (size_t i = 0; i < runes.size(); ++i) {
    switch (tags[i]) {
      case kStateB:
        begin = i;
        break;
      case kStateE:
        out->emplace_back(sentence.substr(offsets[begin], offsets[i + 1] - offsets[begin]));
        next = i + 1;
        break;
      case kStateS:
        out->emplace_back(sentence.substr(offsets[i], offsets[i + 1] - offsets[i]));
        next = i + 1;
        break;
      default:
        break;
    }
  }
  if (next < runes.size()) out->emplace_back(sentence.substr(offsets[next]));
}

std::vector<std::string> internalCut(std::string_view sentence) {
  std::vector<std::string> out;
  internalCut(*CurrentModel(), sentence, &out);
  return out;
}

std::vector<std::string> Cut(std::string_view sentence) {
  std::vector<std::string> result;
  const std::shared_ptr<const Model> model = CurrentModel();
  std::string_view rest = sentence;
  // The patterns look at no text before a match, so a leftmost match found
  // earlier stays the leftmost match of the rest until the rest moves past
  // its start; keeping it makes the whole cut one pass over the sentence.
  MatchCache han(regHan());
  MatchCache skip(regSkip());
  while (true) {
    const std::string_view h = han.Next(rest);
    if (h.data() == nullptr) {
      if (rest.empty()) return result;
    } else if (h.data() == rest.data()) {
      internalCut(*model, h, &result);
      rest.remove_prefix(h.size());
      continue;
    }
    const std::string_view k = skip.Next(rest);
    if (k.data() == nullptr) {
      if (rest.empty()) return result;
    } else if (k.data() == rest.data()) {
      result.emplace_back(k);
      rest.remove_prefix(k.size());
      continue;
    }
    // The gap ends at the nearer match: the Han run when it starts first,
    // else the skip match.
    const char* next = nullptr;
    if (h.data() != nullptr && k.data() != nullptr) {
      next = h.data() < k.data() ? h.data() : k.data();
    } else if (h.data() != nullptr) {
      next = h.data();
    } else if (k.data() != nullptr) {
      next = k.data();
    }
    if (next == nullptr) {
      result.emplace_back(rest);
      return result;
    }
    const size_t gap = static_cast<size_t>(next - rest.data());
    result.emplace_back(rest.substr(0, gap));
    rest.remove_prefix(gap);
  }
}

}  // namespace vorl::hmm
