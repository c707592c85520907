#include "records/IniPista.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Erro.hpp"
#include "platform/Padroes.hpp"

namespace vorzo {

TIniPista IniPistaGlobal;

namespace {

// Windows matches section and key names ignoring the case of accented letters too, while the
// shared reader folds A-Z only. The names the server asks for are written either way by the POS
// program ("CONFIGURAÇÃO", "Configuração"), so the reads also try the name with its Latin-1
// letters all upper case and all lower case.
enum class Caixa { Alta, Baixa };

std::string CaixaLatin1(std::string_view texto, Caixa caixa) {
  std::string r;
  r.reserve(texto.size());
  std::size_t pos = 0;
  while (pos < texto.size()) {
    char32_t c = LerCodigo(texto, pos);
    if (caixa == Caixa::Alta) {
      if (c >= 'a' && c <= 'z') c -= 0x20;
      else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) c -= 0x20;
    } else {
      if (c >= 'A' && c <= 'Z') c += 0x20;
      else if (c >= 0xC0 && c <= 0xDE && c != 0xD7) c += 0x20;
    }
    AcrescentarCodigo(r, c);
  }
  return r;
}

std::vector<std::string> Variantes(std::string_view nome) {
  std::vector<std::string> v{std::string(nome)};
  for (Caixa caixa : {Caixa::Alta, Caixa::Baixa}) {
    std::string outra = CaixaLatin1(nome, caixa);
    bool repetida = false;
    for (const auto& existente : v) repetida = repetida || existente == outra;
    if (!repetida) v.push_back(std::move(outra));
  }
  return v;
}

// As Windows does, a value written between a pair of matching quotes is read without them.
std::string SemAspas(std::string valor) {
  if (valor.size() >= 2 && (valor.front() == '"' || valor.front() == '\'') && valor.back() == valor.front()) {
    return valor.substr(1, valor.size() - 2);
  }
  return valor;
}

// The value as the server's readers see it: the first spelling of the names that the file holds.
std::optional<std::string> ValorIni(const TIniArquivo& ini, std::string_view secao, std::string_view chave) {
  for (const std::string& s : Variantes(secao)) {
    for (const std::string& k : Variantes(chave)) {
      if (ini.TemChave(s, k)) return SemAspas(ini.Ler(s, k));
    }
  }
  return std::nullopt;
}

// Whole file read in one go: a reader never sees the file between two writes of the POS program.
// A refused Pdv.ini is an error for the caller to report: its defaults would have the server act
// for POS "000".
std::optional<std::string> LerValorIni(const std::filesystem::path& arquivo, std::string_view secao,
                                       std::string_view chave) {
  const TIniArquivo ini = TIniArquivo::Abrir(arquivo);
  // The answer names the file alone; the log line (TIniArquivo) has its whole path.
  if (!ini.Recusa().empty())
    throw Erro("Arquivo INI recusado: " + arquivo.filename().string() + " (" + ini.Recusa() + ")");
  if (!ini.Existe()) return std::nullopt;
  return ValorIni(ini, secao, chave);
}

// ---- Writing ----

bool IgualNome(std::string_view a, std::string_view b) {
  return CaixaLatin1(Trim(a), Caixa::Baixa) == CaixaLatin1(Trim(b), Caixa::Baixa);
}

// A line break would turn the value into keys of its own and a NUL would hide the rest of the
// file from every reader.
bool TemQuebra(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

bool GravarChaveIni(const std::filesystem::path& arquivo, std::string_view secao, std::string_view chave,
                    std::string_view valor) {
  // '=' and ']' would change the key or the section the line names.
  if (Trim(secao).empty() || Trim(chave).empty() || TemQuebra(secao) || TemQuebra(chave) ||
      TemQuebra(valor) || chave.find('=') != std::string_view::npos ||
      secao.find(']') != std::string_view::npos) {
    return false;
  }
  std::string bytes;
  std::error_code ec;
  if (std::filesystem::exists(arquivo, ec)) {
    std::ifstream in(arquivo, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
  }
  // The file keeps its encoding: valid UTF-8 stays UTF-8 (a BOM stays), UTF-16 stays UTF-16 in its
  // byte order, anything else is Windows-1252.
  const TextoIni lido = LerBytesIni(bytes);
  if (!lido.recusa.empty()) {
    GravarLogErro("Arquivo INI recusado, não gravado: " + arquivo.string() + " (" + lido.recusa + ")");
    return false;
  }
  const bool utf16 = lido.codificacao == CodificacaoIni::Utf16LE || lido.codificacao == CodificacaoIni::Utf16BE;
  if (utf16 && !lido.exato) {
    // Rewriting it would replace what could not be decoded on lines nobody asked to change.
    GravarLogErro("Arquivo INI em UTF-16 com caracteres inválidos, não gravado: " + arquivo.string());
    return false;
  }
  const bool bom = lido.codificacao == CodificacaoIni::Utf8ComBom;
  const bool cp1252 = lido.codificacao == CodificacaoIni::Windows1252;
  // Files of 8-bit encodings are worked on as their own bytes, so a line left alone is written back
  // byte for byte; a UTF-16 file as its text, encoded back whole.
  const std::string_view corpo = utf16 ? std::string_view(lido.texto) : std::string_view(bytes).substr(bom ? 3 : 0);
  // Lines of ours end as the file's do: CR LF when any line does (or the file is new), else LF.
  const std::string quebra =
      (utf16 ? corpo.empty() : bytes.empty()) || corpo.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";

  struct Linha {
    std::string texto;  // raw bytes (UTF-8 for a UTF-16 file), without the line end
    std::string fim;    // the line's own end; empty for a line of ours or a last line without one
  };
  std::vector<Linha> linhas;
  for (const LinhaIni& l : LinhasIni(corpo)) linhas.push_back({std::string(l.texto), std::string(l.fim)});
  auto decodificar = [cp1252](const std::string& l) { return cp1252 ? Windows1252ParaUtf8(l) : l; };
  auto codificar = [cp1252](std::string_view l) { return cp1252 ? Utf8ParaWindows1252(l) : std::string(l); };
  const std::string nova = codificar(std::string(Trim(chave)) + "=" + std::string(valor));

  bool naSecao = false, achouSecao = false, gravada = false;
  std::size_t ultimaDaSecao = 0;
  for (std::size_t i = 0; i < linhas.size() && !gravada; ++i) {
    const std::string texto = Trim(decodificar(linhas[i].texto));
    if (!texto.empty() && texto.front() == '[') {
      if (naSecao) break;  // the section ended without the key
      const auto fecha = texto.find(']');
      naSecao = fecha != std::string::npos && IgualNome(texto.substr(1, fecha - 1), secao);
      if (naSecao) {
        achouSecao = true;
        ultimaDaSecao = i;
      }
      continue;
    }
    if (!naSecao || texto.empty()) continue;
    ultimaDaSecao = i;
    if (texto.front() == ';' || texto.front() == '#') continue;
    const auto igual = texto.find('=');
    if (igual != std::string::npos && IgualNome(texto.substr(0, igual), chave)) {
      // The key keeps the spelling it has in the file.
      linhas[i].texto = codificar(Trim(texto.substr(0, igual)) + "=" + std::string(valor));
      gravada = true;
    }
  }
  if (!gravada) {
    if (achouSecao) {
      linhas.insert(linhas.begin() + static_cast<std::ptrdiff_t>(ultimaDaSecao) + 1, Linha{nova, {}});
    } else {
      if (!linhas.empty() && !Trim(linhas.back().texto).empty()) linhas.push_back({});
      linhas.push_back({codificar("[" + std::string(Trim(secao)) + "]"), {}});
      linhas.push_back({nova, {}});
    }
  }

  std::string saida = bom ? "\xEF\xBB\xBF" : "";
  for (const auto& l : linhas) saida += l.texto + (l.fim.empty() ? quebra : l.fim);
  if (utf16) saida = CodificarTextoIni(saida, lido.codificacao);
  // Written beside the file and renamed over it, so a concurrent reader sees the old file or the
  // new one, never a half-written one.
  std::filesystem::path temporario = arquivo;
  temporario += ".tmp" + std::to_string(::getpid());
  {
    // The file keeps its mode; a new one, which may hold a password or a token, is its owner's
    // alone. The temporary file is made with that mode, never readable by others on the way.
    struct stat atual {};
    const mode_t modo = ::stat(arquivo.c_str(), &atual) == 0 ? (atual.st_mode & 07777) : 0600;
    const int fd = ::open(temporario.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, modo) == 0;
    for (std::size_t feito = 0; ok && feito < saida.size();) {
      const ssize_t n = ::write(fd, saida.data() + feito, saida.size() - feito);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) feito += static_cast<std::size_t>(n);
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
      std::filesystem::remove(temporario, ec);
      return false;
    }
  }
  // The new file is read back before it replaces the old one: a key the readers would not find,
  // or would read otherwise (a character the encoding lacks, blanks or quotes around the value),
  // is not written, and the old file stays.
  const std::optional<std::string> relido = ValorIni(TIniArquivo::Abrir(temporario), secao, chave);
  if (!relido || *relido != valor) {
    GravarLogErro("Arquivo INI não gravado: a chave " + std::string(Trim(chave)) + " de [" +
                  std::string(Trim(secao)) + "] não se leria como gravada em " + arquivo.string());
    std::filesystem::remove(temporario, ec);
    return false;
  }
  std::filesystem::rename(temporario, arquivo, ec);
  if (ec) {
    std::filesystem::remove(temporario, ec);
    return false;
  }
  return true;
}

}  // namespace

std::filesystem::path CaminhoIniPdv() { return plataforma::MapearCaminho("C:\\Mirtelo\\Conf\\Pdv.ini"); }

std::filesystem::path TIniPista::Arquivo() const { return arquivo_.empty() ? CaminhoIniPdv() : arquivo_; }

std::string TIniPista::LeIniPdvString(std::string_view Secao, std::string_view Chave,
                                      std::string_view Padrao) const {
  auto v = LerValorIni(Arquivo(), Secao, Chave);
  return v ? *v : std::string(Padrao);
}

int TIniPista::LeIniPdvInteger(std::string_view Secao, std::string_view Chave, int Padrao) const {
  const auto v = LerValorIni(Arquivo(), Secao, Chave);
  if (!v) return Padrao;
  return static_cast<int>(LerInteiro(*v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()).value_or(Padrao));
}

bool TIniPista::LeIniPdvBoolean(std::string_view Secao, std::string_view Chave, std::string_view Padrao) const {
  return LeIniPdvString(Secao, Chave, Padrao) == "True";
}

bool TIniPista::GravaIniPdvString(std::string_view Secao, std::string_view Chave, std::string_view Valor) const {
  return GravarChaveIni(Arquivo(), Secao, Chave, Valor);
}

bool TIniPista::GravaIniPdvInteger(std::string_view Secao, std::string_view Chave, int Valor) const {
  return GravarChaveIni(Arquivo(), Secao, Chave, std::to_string(Valor));
}

std::string LeIniPdv(std::string_view secao, std::string_view chave, std::string_view padrao,
                     std::string_view arquivo) {
  const std::filesystem::path caminho = Trim(arquivo).empty() ? CaminhoIniPdv() : plataforma::MapearCaminho(arquivo);
  // Read at the process start, where nothing could report an error: a refused file is logged and
  // read as a missing one.
  auto v = ValorIni(TIniArquivo::Abrir(caminho), secao, chave);
  return v ? *v : std::string(padrao);
}

namespace {
[[maybe_unused]] const bool kRestauravel =
    plataforma::RegistrarRestauracao(plataforma::FaseRestauracao::Ajustes, [] { IniPistaGlobal.DefinirArquivo({}); });
}  // namespace

}  // namespace vorzo
