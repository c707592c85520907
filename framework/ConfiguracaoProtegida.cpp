#include "framework/ConfiguracaoProtegida.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/UtilsDB.hpp"
#include "platform/BibliotecaDinamica.hpp"
#include "platform/Descritor.hpp"

namespace vorzo {
namespace fs = std::filesystem;

namespace {

// A settings file is a few kilobytes: anything far beyond is no settings file.
constexpr std::size_t kTamanhoMaximo = 1u << 20;

std::string NomeGrupo(gid_t gid) {
  const group* g = ::getgrgid(gid);
  return g ? std::string(g->gr_name) : std::to_string(gid);
}

// The command that makes the place at fault root's: the file keeps its group (the service's user
// reads it through it), a folder only loses what others could write.
std::string Correcao(const fs::path& arquivo, const fs::path& culpado) {
  struct stat st {};
  if (!culpado.empty() && culpado != arquivo && ::lstat(culpado.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return "chown root: " + culpado.string() + " && chmod go-w " + culpado.string();
  }
  const fs::path alvo = culpado.empty() ? arquivo : culpado;
  const std::string grupo = ::lstat(alvo.c_str(), &st) == 0 ? NomeGrupo(st.st_gid) : std::string();
  return "chown root:" + grupo + " " + alvo.string() + " && chmod 0640 " + alvo.string();
}

}  // namespace

TConfiguracaoProtegida LerConfiguracaoProtegida(const fs::path& arquivo) {
  TConfiguracaoProtegida c;
  if (::geteuid() != 0) {
    c.ini = TIniArquivo::Abrir(arquivo);
    return c;
  }
  plataforma::ArquivoProtegido a = plataforma::AbrirArquivoProtegido(arquivo);
  if (a.inexistente) return c;
  std::string bytes;
  if (a.motivo.empty() && !plataforma::LerTudo(a.fd.get(), kTamanhoMaximo, bytes)) {
    a.motivo = "não foi possível ler " + a.real.string() + ": " + std::strerror(errno);
  }
  if (!a.motivo.empty()) {
    c.correcao = Correcao(a.real.empty() ? arquivo : a.real, a.culpado);
    c.recusa = "as configurações de " + arquivo.string() + " não valem para root (" + a.motivo +
               "): o arquivo e as pastas acima dele devem ser de root, sem escrita para o grupo ou outros; " +
               "corrija com: " + c.correcao;
    return c;
  }
  c.ini = TIniArquivo::DeTexto(bytes, a.real.string());
  return c;
}

TConfiguracaoProtegida LerConfiguracaoProtegida() { return LerConfiguracaoProtegida(ArquivoConfiguracaoBanco()); }

}  // namespace vorzo
