// The facts of machine listings (MLSD, MLST): their names in the order they are written, and
// a connection's choice among them (OPTS MLST), kept as a bit set in `Connection::mlstFacts`.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

enum class Fact : std::uint32_t { type, size, modify, perm, unique };

inline constexpr std::array<std::string_view, 5> kFactNames = {"type", "size", "modify", "perm", "unique"};

inline constexpr std::uint32_t factBit(Fact fact) { return 1u << static_cast<std::uint32_t>(fact); }
inline bool hasFact(std::uint32_t selected, Fact fact) { return (selected & factBit(fact)) != 0; }

// "type*;size*;...": every fact, "*" behind the selected ones (FEAT's MLST line).
inline std::string factsOffered(std::uint32_t selected) {
    std::string text;
    for (std::size_t i = 0; i < kFactNames.size(); ++i) {
        text += kFactNames[i];
        if (selected & (1u << i)) text += '*';
        text += ';';
    }
    return text;
}

// "type;size;": the selected facts (OPTS MLST's reply).
inline std::string factsSelected(std::uint32_t selected) {
    std::string text;
    for (std::size_t i = 0; i < kFactNames.size(); ++i)
        if (selected & (1u << i)) text += std::string(kFactNames[i]) + ';';
    return text;
}

// The facts a "type;size;" list names, case-blind; names not known are passed over.
inline std::uint32_t factsNamed(std::string_view list) {
    std::uint32_t selected = 0;
    while (!list.empty()) {
        const std::size_t end = std::min(list.find(';'), list.size());
        const std::string_view name = list.substr(0, end);
        for (std::size_t i = 0; i < kFactNames.size(); ++i) {
            const std::string_view known = kFactNames[i];
            bool same = name.size() == known.size();
            for (std::size_t k = 0; same && k < name.size(); ++k)
                same = (name[k] | 0x20) == known[k];
            if (same) selected |= 1u << i;
        }
        list.remove_prefix(std::min(end + 1, list.size()));
    }
    return selected;
}

}  // namespace velmora
