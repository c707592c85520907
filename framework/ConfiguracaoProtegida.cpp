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

using Falta = plataforma::FaltaArquivoProtegido;

std::string NomeGrupo(gid_t gid) {
  const group* g = ::getgrgid(gid);
  return g ? std::string(g->gr_name) : std::to_string(gid);
}

// The group a file of root's at `lugar` should keep: the one of what is there now (the service's
// user reads the file through it), or of what a link there leads to; root's when neither says.
std::string GrupoDe(const fs::path& lugar) {
  struct stat st {};
  if (::stat(lugar.c_str(), &st) == 0 || ::lstat(lugar.c_str(), &st) == 0) return NomeGrupo(st.st_gid);
  return "root";
}

// A file of root's, empty, at the name: the technician writes the settings into it again (what
// lay behind a link or a FIFO there was never root's to trust).
std::string ArquivoDeRoot(const fs::path& arquivo, const std::string& grupo) {
  return "install -o root -g " + grupo + " -m 0640 /dev/null " + arquivo.string();
}

// The command that mends the place at fault: the file keeps its group, a folder only loses what
// others could write, and what must not be there (a link into a folder of another user, a FIFO or
// a folder at the file's name) is replaced.
std::string Correcao(const fs::path& arquivo, const plataforma::ArquivoProtegido& a) {
  const fs::path& culpado = a.culpado.empty() ? arquivo : a.culpado;
  const std::string c = culpado.string();
  switch (a.falta) {
    case Falta::Pasta:
      return "chown root: " + c + " && chmod go-w " + c;
    case Falta::LigacaoArquivo:
      return "rm " + c + " && " + ArquivoDeRoot(culpado, GrupoDe(culpado));
    case Falta::LigacaoPasta:
      return "rm " + c + " && install -d -o root -g root -m 0755 " + c;
    case Falta::NaoArquivo: {
      const std::string grupo = GrupoDe(culpado);
      struct stat st {};
      if (::lstat(culpado.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return "mv " + c + " " + c + ".pasta && " + ArquivoDeRoot(culpado, grupo);
      return "rm " + c + " && " + ArquivoDeRoot(culpado, grupo);
    }
    case Falta::Nenhuma:
    case Falta::Arquivo:
    case Falta::Outra:
      break;
  }
  return "chown root:" + GrupoDe(culpado) + " " + c + " && chmod 0640 " + c;
}

}  // namespace

TConfiguracaoProtegida LerConfiguracaoProtegida(const fs::path& arquivo) {
  TConfiguracaoProtegida c;
  if (::geteuid() != 0) {
    c.ini = TIniArquivo::Abrir(arquivo);
    struct stat st {};
    if (c.ini.Existe() && ::stat(arquivo.c_str(), &st) == 0)
      c.arquivo = TArquivoLido{arquivo, st.st_uid, st.st_gid, st.st_mode};
    return c;
  }
  plataforma::ArquivoProtegido a = plataforma::AbrirArquivoProtegido(arquivo);
  if (a.inexistente) return c;
  struct stat st {};
  if (a.motivo.empty() && ::fstat(a.fd.get(), &st) != 0) {
    a.motivo = "não foi possível ler " + a.real.string() + ": " + std::strerror(errno);
  }
  if (!a.motivo.empty()) {
    c.correcao = Correcao(a.real.empty() ? arquivo : a.real, a);
    c.recusa = "as configurações de " + arquivo.string() + " não valem para root (" + a.motivo +
               "): o arquivo e as pastas acima dele devem ser de root, sem escrita para o grupo ou outros; " +
               "corrija com: " + c.correcao;
    return c;
  }
  c.arquivo = TArquivoLido{a.real, st.st_uid, st.st_gid, st.st_mode};
  // Read as every other reader reads it (its size bound, its refusals): root and the service's
  // user act on the same settings.
  c.ini = TIniArquivo::DeDescritor(a.fd.get(), a.real);
  return c;
}

TConfiguracaoProtegida LerConfiguracaoProtegida() { return LerConfiguracaoProtegida(ArquivoConfiguracaoBanco()); }

}  // namespace vorzo
