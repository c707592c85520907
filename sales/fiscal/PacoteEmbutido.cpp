#include "sales/fiscal/PacoteEmbutido.hpp"

namespace vorzo::fiscal {

namespace {
// kNomePacote, the files' bytes and kArquivos, written from the package at build time.
#include "sales/fiscal/PacoteEsquemas.inc"
}  // namespace

std::string_view NomePacoteEmbutido() { return kNomePacote; }

std::span<const TArquivoEmbutido> ArquivosPacoteEmbutido() { return kArquivos; }

}  // namespace vorzo::fiscal
