/*
 * Picks a fixed Serbian sentence by the error's kind, ignoring its message text.
 */
#include "update/update_user_message.h"

#include <array>
#include <string_view>

namespace velmora::update {
namespace {

// By kind number.
constexpr std::array<std::string_view, 9> kMessages = {
    "Greška mreže. Proverite internetsku vezu i pokušajte ponovo.",
    "Greška pri preuzimanju ažuriranja. Pokušajte ponovo kasnije.",
    "Greška pri instalaciji ažuriranja. Restartujte aplikaciju i pokušajte ponovo.",
    "Greška pri verifikaciji ažuriranja. Ažuriranje možda nije bezbedno.",
    "Vreme za ažuriranje je isteklo. Proverite internetsku vezu.",
    "Nedovoljna dozvola za instalaciju. Pokrenite aplikaciju kao administrator.",
    "Nedovoljno prostora na disku za ažuriranje.",
    "Preuzeto ažuriranje je oštećeno. Pokušajte ponovo.",
    "Neočekivana greška pri ažuriranju. Pokušajte ponovo kasnije.",
};

}  // namespace

std::string update_error_user_message(const UpdateError& error) {
    // The kind's number is the table index, so kind 6 gives the sentence about too little disk
    // space. The table's order must follow the enum, and a new kind needs its sentence at the
    // matching position.
    return std::string(kMessages[static_cast<std::size_t>(error.kind)]);
}

}  // namespace velmora::update
