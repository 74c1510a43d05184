// The vorl library: a sharded full-text search engine with a dictionary
// word segmenter for Chinese text. Include this header, or the one you
// need:
//   vorl/engine.h            Engine: Open/Init, Index, Search, Flush, Close
//   vorl/options.h           EngineOpts, IndexerOpts, RankOpts, BM25Parameters
//   vorl/index.h             DocData, TokenData and the index records
//   vorl/search_response.h   SearchReq, SearchResp and the scored results
//   vorl/scoring_criteria.h  ScoringCriteria, RankByBM25
//   vorl/segmenter.h         Segmenter: the word cut on its own
//   vorl/status.h            Status: errors as values
//   vorl/log.h               SetLogSink: where the library's log lines go
#ifndef VORL_VORL_H_
#define VORL_VORL_H_

#include "vorl/engine.h"
#include "vorl/index.h"
#include "vorl/log.h"
#include "vorl/options.h"
#include "vorl/scoring_criteria.h"
#include "vorl/search_response.h"
#include "vorl/segmenter.h"
#include "vorl/status.h"

#endif  // VORL_VORL_H_
