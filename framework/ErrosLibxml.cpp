#include "framework/ErrosLibxml.hpp"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace vorzo {
namespace {

// Enough to tell what went wrong; a flood of errors from one hostile document stops here.
constexpr std::size_t kMaximoColetado = 4096;

thread_local std::string coletado;

void Acrescentar(const char* texto) {
  if (texto == nullptr || coletado.size() >= kMaximoColetado) return;
  coletado.append(texto, std::min(std::char_traits<char>::length(texto), kMaximoColetado - coletado.size()));
}

void ColetarEstruturado(void*, xmlErrorPtr erro) {
  if (erro == nullptr || erro->message == nullptr) return;
  Acrescentar(erro->message);
  if (!coletado.empty() && coletado.back() != '\n') Acrescentar("\n");
}

void ColetarGenerico(void*, const char* formato, ...) {
  char texto[512];
  va_list args;
  va_start(args, formato);
  std::vsnprintf(texto, sizeof texto, formato, args);
  va_end(args);
  Acrescentar(texto);
}

}  // namespace

void IniciarLibxml() {
  static std::once_flag uma;
  std::call_once(uma, [] {
    xmlInitParser();
    xmlThrDefSetGenericErrorFunc(nullptr, ColetarGenerico);
    xmlThrDefSetStructuredErrorFunc(nullptr, ColetarEstruturado);
  });
  // A thread that used libxml2 before the defaults were set keeps what it had: set its own too.
  thread_local const bool instalado = [] {
    xmlSetGenericErrorFunc(nullptr, ColetarGenerico);
    xmlSetStructuredErrorFunc(nullptr, ColetarEstruturado);
    return true;
  }();
  (void)instalado;
  // Whatever other libxml2 work on this thread left is not this reader's to report.
  coletado.clear();
}

std::string TomarErrosLibxml() {
  std::string r;
  r.swap(coletado);
  return r;
}

}  // namespace vorzo
