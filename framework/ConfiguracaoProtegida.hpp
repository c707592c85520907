#pragma once
// The settings file as a process of root may act on it. Some keys decide what root runs (SYSTEMCTL),
// where it writes (PASTA_UNIDADES), whom it gives files to (USUARIO of section SERVICO) and what it
// trusts (CHAVE_PUBLICA, CERTIFICADOS_CA of section ATUALIZACAO): root takes them only from a file
// nobody else can have written, under the rule the controller libraries follow (the file and every
// folder above it root's, none writable by group or others), read through the one descriptor that
// rule was checked on. A process of another user reads the file as it is: it decides nothing beyond
// its own rights.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "framework/Ini.hpp"

namespace vorzo {

// The settings file as it was read: who besides root may read it follows from its group and mode.
struct TArquivoLido {
  std::filesystem::path caminho;  // resolved
  uid_t dono = 0;
  gid_t grupo = 0;
  mode_t modo = 0;
};

struct TConfiguracaoProtegida {
  TIniArquivo ini = TIniArquivo::DeTexto("");  // empty when refused
  // Why root may not act on the file, with the command that mends it; empty when it may. A file
  // that is not there, where nobody else could put one, is no refusal: every key takes its
  // default. A link whose target is gone is missing only when it leads through folders of root's.
  std::string recusa;
  // That command alone ("chown root:posto ... && chmod 0640 ..."), for a place with little room.
  std::string correcao;
  // The file read; nothing when there was none or root refused it.
  std::optional<TArquivoLido> arquivo;
};

TConfiguracaoProtegida LerConfiguracaoProtegida(const std::filesystem::path& arquivo);
// Of the settings file (ArquivoConfiguracaoBanco).
TConfiguracaoProtegida LerConfiguracaoProtegida();

}  // namespace vorzo
