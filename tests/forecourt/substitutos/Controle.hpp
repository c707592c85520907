#pragma once
// What every stand-in library of a vendor's controller library holds for its tests: the calls it
// received with their arguments, the results it is told to give, and the texts (records, replies)
// queued for the calls that fill a buffer. Each library exports the same test controls (sub_*,
// below); a test reaches them through the loader, on the library it loaded.
//
// Stand-ins are built with hidden visibility: only what SUB_EXPORTA marks leaves the library.
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#define SUB_EXPORTA extern "C" __attribute__((visibility("default")))

namespace sub {

struct Estado {
  std::mutex m;
  std::vector<std::string> chamadas;                   // "Funcao(arg,arg)"
  std::map<std::string, int32_t> resultados;           // until the next reset
  std::map<std::string, std::deque<int32_t>> proximos;  // one call each, before `resultados`
  std::map<std::string, std::deque<std::string>> textos;
};

inline Estado& E() {
  static Estado e;
  return e;
}

// Records the call; answers the result the test set for it, else `padrao`.
inline int32_t Chamada(const std::string& funcao, const std::string& argumentos, int32_t padrao = 0) {
  Estado& e = E();
  std::lock_guard l(e.m);
  e.chamadas.push_back(funcao + "(" + argumentos + ")");
  auto fila = e.proximos.find(funcao);
  if (fila != e.proximos.end() && !fila->second.empty()) {
    const int32_t r = fila->second.front();
    fila->second.pop_front();
    return r;
  }
  auto it = e.resultados.find(funcao);
  return it == e.resultados.end() ? padrao : it->second;
}

// The next text queued for the function; `vazio` tells none was.
inline std::string Texto(const std::string& funcao, bool* vazio = nullptr) {
  Estado& e = E();
  std::lock_guard l(e.m);
  auto it = e.textos.find(funcao);
  if (it == e.textos.end() || it->second.empty()) {
    if (vazio) *vazio = true;
    return {};
  }
  if (vazio) *vazio = false;
  std::string t = it->second.front();
  it->second.pop_front();
  return t;
}

inline std::string Texto(const char* s) { return s ? std::string(s) : std::string("(null)"); }

// A double as the calls record it: "12.5", "0", "5.99".
inline std::string Numero(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.15g", v);
  return b;
}

// Copies at most `maximo` bytes of the text and a final zero.
inline void Copiar(char* destino, const std::string& texto, std::size_t maximo) {
  if (!destino) return;
  const std::size_t n = std::min(texto.size(), maximo);
  std::memcpy(destino, texto.data(), n);
  destino[n] = '\0';
}

}  // namespace sub

// ---- The test controls ----

// Forgets every call, result and queued text.
SUB_EXPORTA void sub_reiniciar();
// The result every later call of `funcao` gives (until the next reset).
SUB_EXPORTA void sub_definir_resultado(const char* funcao, int32_t resultado);
// The result of the next call of `funcao` only (several queue up).
SUB_EXPORTA void sub_enfileirar_resultado(const char* funcao, int32_t resultado);
// A text the next call of `funcao` that fills a buffer hands out (several queue up).
SUB_EXPORTA void sub_enfileirar_texto(const char* funcao, const char* texto);
// The calls so far, one a line, as "Funcao(arg,arg)"; copied up to `tamanho` - 1 bytes and
// zero-terminated. Answers the number of calls.
SUB_EXPORTA int32_t sub_chamadas(char* destino, int32_t tamanho);

// Definitions: in exactly one unit of each library, after including this header.
#define SUB_DEFINIR_CONTROLES                                                        \
  SUB_EXPORTA void sub_reiniciar() {                                                 \
    sub::Estado& e = sub::E();                                                       \
    std::lock_guard l(e.m);                                                          \
    e.chamadas.clear();                                                              \
    e.resultados.clear();                                                            \
    e.proximos.clear();                                                              \
    e.textos.clear();                                                                \
  }                                                                                  \
  SUB_EXPORTA void sub_definir_resultado(const char* funcao, int32_t resultado) {    \
    sub::Estado& e = sub::E();                                                       \
    std::lock_guard l(e.m);                                                          \
    e.resultados[funcao] = resultado;                                                \
  }                                                                                  \
  SUB_EXPORTA void sub_enfileirar_resultado(const char* funcao, int32_t resultado) { \
    sub::Estado& e = sub::E();                                                       \
    std::lock_guard l(e.m);                                                          \
    e.proximos[funcao].push_back(resultado);                                         \
  }                                                                                  \
  SUB_EXPORTA void sub_enfileirar_texto(const char* funcao, const char* texto) {     \
    sub::Estado& e = sub::E();                                                       \
    std::lock_guard l(e.m);                                                          \
    e.textos[funcao].push_back(texto ? texto : "");                                  \
  }                                                                                  \
  SUB_EXPORTA int32_t sub_chamadas(char* destino, int32_t tamanho) {                 \
    sub::Estado& e = sub::E();                                                       \
    std::lock_guard l(e.m);                                                          \
    std::string todas;                                                               \
    for (const std::string& c : e.chamadas) todas += c + "\n";                       \
    if (destino && tamanho > 0) {                                                    \
      const std::size_t n = std::min<std::size_t>(todas.size(), tamanho - 1);        \
      std::memcpy(destino, todas.data(), n);                                         \
      destino[n] = '\0';                                                             \
    }                                                                                \
    return static_cast<int32_t>(e.chamadas.size());                                  \
  }
