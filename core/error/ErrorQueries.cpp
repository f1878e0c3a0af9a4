// Selection walks over error chains.
#include "core/error/ErrorQueries.h"

namespace Korvanta::File {

namespace {

// Answers queries about a linked chain of error records by code, origin or both. Each public
// function builds a Selection and passes it to Visit or Collect, and both run the one loop in
// Walk. The result says whether any record matched, so an empty chain gives false. Records stay
// owned by the chain; the lists receive plain pointers to them.
struct Selection {
    bool m_byCode;
    int32_t m_code;
    bool m_byOrigin;
    int32_t m_origin;

    bool Selects(const ErrorRecord* r) const {
        // A criterion whose flag is off accepts any value, so the 0 stored beside it is never
        // compared.
        return (!m_byCode || r->m_code == m_code) && (!m_byOrigin || r->m_origin == m_origin);
    }
};

template <typename Action>
bool Walk(ErrorRecord* chain, const Selection& selection, Action action) {
    bool any = false;
    // The next link is read after the action has run, so a visitor must not free or unlink the
    // record it is given.
    for (ErrorRecord* r = chain; r; r = r->m_next) {
        if (selection.Selects(r)) {
            any = true;
            action(r);
        }
    }
    return any;
}

bool Visit(ErrorRecord* chain, const Selection& s, ErrorVisitor callback, void* context) {
    return Walk(chain, s, [&](ErrorRecord* r) {
        // A null callback still counts matches, which is how the HasError functions work; they
        // walk the whole chain even after a match.
        if (callback) {
            callback(r, context);
        }
    });
}

bool Collect(ErrorRecord* chain, const Selection& s, std::vector<ErrorRecord*>& list) {
    // Appends without clearing, so results of several queries can build up in one list.
    return Walk(chain, s, [&](ErrorRecord* r) { list.push_back(r); });
}

Selection ByCode(int32_t code) {
    return {true, code, false, 0};
}
Selection ByOrigin(int32_t origin) {
    return {false, 0, true, origin};
}
Selection ByBoth(int32_t origin, int32_t code) {
    // The arguments come origin first but the fields code first: ByBoth(20, 11) selects code 11
    // from origin 20.
    return {true, code, true, origin};
}

}  // namespace

bool ForEachErrorWithCode(ErrorRecord* chain, int32_t code, ErrorVisitor callback, void* context) {
    return Visit(chain, ByCode(code), callback, context);
}

bool ForEachErrorFrom(ErrorRecord* chain, int32_t origin, ErrorVisitor callback, void* context) {
    return Visit(chain, ByOrigin(origin), callback, context);
}

bool ForEachErrorFromWithCode(ErrorRecord* chain, int32_t origin, int32_t code, ErrorVisitor callback,
                              void* context) {
    return Visit(chain, ByBoth(origin, code), callback, context);
}

bool HasErrorWithCode(ErrorRecord* chain, int32_t code) {
    return Visit(chain, ByCode(code), nullptr, nullptr);
}

bool HasErrorFrom(ErrorRecord* chain, int32_t origin) {
    return Visit(chain, ByOrigin(origin), nullptr, nullptr);
}

bool HasErrorFromWithCode(ErrorRecord* chain, int32_t origin, int32_t code) {
    return Visit(chain, ByBoth(origin, code), nullptr, nullptr);
}

bool CollectErrorsWithCode(ErrorRecord* chain, int32_t code, std::vector<ErrorRecord*>& list) {
    return Collect(chain, ByCode(code), list);
}

bool CollectErrorsFrom(ErrorRecord* chain, int32_t origin, std::vector<ErrorRecord*>& list) {
    return Collect(chain, ByOrigin(origin), list);
}

bool CollectErrorsFromWithCode(ErrorRecord* chain, int32_t origin, int32_t code,
                               std::vector<ErrorRecord*>& list) {
    return Collect(chain, ByBoth(origin, code), list);
}

}  // namespace Korvanta::File
