#pragma once
// The fuzz targets' entry functions. Each takes one input as bytes and hands it to a reader of
// outside input the way the program does; it lets through only what is not one of the project's
// failures (vorzo::Erro and its kinds are how a reader refuses bad input). The same functions run
// under libFuzzer (tools/fuzz) and, in the normal build, over the stored corpus and regressions
// (tests/fuzz).
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Relogio.hpp"

namespace vorzo::fuzz {

void Soap(std::string_view entrada);
void Json(std::string_view entrada);
void Entidade(std::string_view entrada);
void Cds(std::string_view entrada);
void Ini(std::string_view entrada);
void Sefaz(std::string_view entrada);
void Pinpad(std::string_view entrada);
void TextoCom(std::string_view entrada);
void Controlador(std::string_view entrada);

// A reader broke one of its own promises (not a refusal of bad input): escapes every entry
// function, so libFuzzer stops on it and the replay fails.
class Violacao : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};
inline void Exigir(bool condicao, const char* oque) {
  if (!condicao) throw Violacao(oque);
}

// An input read as several: its parts between NUL bytes, in order (one part when it holds none).
inline std::vector<std::string> PartesNul(std::string_view entrada) {
  std::vector<std::string> partes;
  for (std::size_t fim; (fim = entrada.find('\0')) != std::string_view::npos; entrada.remove_prefix(fim + 1))
    partes.emplace_back(entrada.substr(0, fim));
  partes.emplace_back(entrada);
  return partes;
}

// A protocol's waits are the other end's pace: in memory every answer is already there. Put back
// on the way out, a failure included, so that no later input runs without them.
struct SemEspera {
  SemEspera() { DefinirEspera([](std::chrono::milliseconds) {}); }
  ~SemEspera() { DefinirEspera({}); }
  SemEspera(const SemEspera&) = delete;
  SemEspera& operator=(const SemEspera&) = delete;
};

}  // namespace vorzo::fuzz

// The libFuzzer entry of one target; a no-op in the normal build, where every target is linked
// into the replay test.
#ifdef VORZO_LIBFUZZER
#define VORZO_ALVO_FUZZ(funcao)                                                \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) { \
    vorzo::fuzz::funcao(std::string_view(reinterpret_cast<const char*>(dados), n));  \
    return 0;                                                                  \
  }
#else
#define VORZO_ALVO_FUZZ(funcao)
#endif
