#pragma once
// Settings handed on from record to record as tables: each entry names the
// field it reads and the field it writes, so a hop is one list to read
// instead of a run of assignments.
#include <functional>
#include <initializer_list>
#include <vector>

template <class TFrom, class TTo>
class TFieldRelays {
public:
    using TRelay = std::function<void(const TFrom&, TTo&)>;

    TFieldRelays(std::initializer_list<TRelay> relays) : FRelays(relays) {}

    // One entry: to.*target = from.*source (the owners may be bases of TFrom and TTo).
    template <class T, class TSourceOwner, class TTargetOwner>
    static TRelay Field(T TSourceOwner::*source, T TTargetOwner::*target)
    {
        return [source, target](const TFrom& from, TTo& to) { to.*target = from.*source; };
    }

    // Copies every listed field of from into to.
    void Copy(const TFrom& from, TTo& to) const
    {
        for (const auto& relay : FRelays)
            relay(from, to);
    }

private:
    std::vector<TRelay> FRelays;
};
