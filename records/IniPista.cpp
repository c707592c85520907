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
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"
#include "platform/Caminhos.hpp"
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

// Whole file read in one go: a reader never sees the file between two writes of the POS program.
std::optional<std::string> LerValorIni(const std::filesystem::path& arquivo, std::string_view secao,
                                       std::string_view chave) {
  const TIniArquivo ini = TIniArquivo::Abrir(arquivo);
  if (!ini.Existe()) return std::nullopt;
  for (const std::string& s : Variantes(secao)) {
    for (const std::string& k : Variantes(chave)) {
      if (ini.TemChave(s, k)) return SemAspas(ini.Ler(s, k));
    }
  }
  return std::nullopt;
}

// ---- Writing ----

// Windows-1252 bytes 0x80..0x9F; the rest of the upper half is Latin-1. Undefined bytes map to
// U+FFFD and are written back as they were only when their line is left untouched.
constexpr char32_t kCp1252[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

std::string DeCp1252(std::string_view bytes) {
  std::string r;
  r.reserve(bytes.size());
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) r.push_back(ch);
    else AcrescentarCodigo(r, c < 0xA0 ? kCp1252[c - 0x80] : char32_t{c});
  }
  return r;
}

std::string ParaCp1252(std::string_view texto) {
  std::string r;
  std::size_t pos = 0;
  while (pos < texto.size()) {
    const char32_t c = LerCodigo(texto, pos);
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      r.push_back(static_cast<char>(c));
      continue;
    }
    char byte = '?';
    for (int i = 0; i < 32; ++i) {
      if (kCp1252[i] == c && c != 0xFFFD) byte = static_cast<char>(0x80 + i);
    }
    r.push_back(byte);
  }
  return r;
}

bool IgualNome(std::string_view a, std::string_view b) {
  return CaixaLatin1(Trim(a), Caixa::Baixa) == CaixaLatin1(Trim(b), Caixa::Baixa);
}

bool TemQuebra(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool GravarChaveIni(const std::filesystem::path& arquivo, std::string_view secao, std::string_view chave,
                    std::string_view valor) {
  // A line break would turn the value into keys of its own; '=' and ']' would change the key or
  // the section the line names.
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
  const bool bom = bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
  const std::string_view corpo = std::string_view(bytes).substr(bom ? 3 : 0);
  // The file keeps its encoding: valid UTF-8 stays UTF-8, anything else is Windows-1252.
  const bool utf8 = bom || DecodificarTextoIni(corpo) == corpo;
  const std::string quebra = bytes.empty() || bytes.find("\r\n") != std::string::npos ? "\r\n" : "\n";

  std::vector<std::string> linhas;  // raw bytes, without their line end
  {
    std::size_t inicio = bom ? 3 : 0;
    while (inicio < bytes.size()) {
      std::size_t fim = bytes.find('\n', inicio);
      if (fim == std::string::npos) fim = bytes.size();
      std::string linha = bytes.substr(inicio, fim - inicio);
      if (!linha.empty() && linha.back() == '\r') linha.pop_back();
      linhas.push_back(std::move(linha));
      inicio = fim + 1;
    }
  }
  auto decodificar = [utf8](const std::string& l) { return utf8 ? l : DeCp1252(l); };
  auto codificar = [utf8](std::string_view l) { return utf8 ? std::string(l) : ParaCp1252(l); };
  const std::string nova = codificar(std::string(Trim(chave)) + "=" + std::string(valor));

  bool naSecao = false, achouSecao = false, gravada = false;
  std::size_t ultimaDaSecao = 0;
  for (std::size_t i = 0; i < linhas.size() && !gravada; ++i) {
    const std::string texto = Trim(decodificar(linhas[i]));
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
      linhas[i] = codificar(Trim(texto.substr(0, igual)) + "=" + std::string(valor));
      gravada = true;
    }
  }
  if (!gravada) {
    if (achouSecao) {
      linhas.insert(linhas.begin() + static_cast<std::ptrdiff_t>(ultimaDaSecao) + 1, nova);
    } else {
      if (!linhas.empty() && !Trim(linhas.back()).empty()) linhas.emplace_back();
      linhas.push_back(codificar("[" + std::string(Trim(secao)) + "]"));
      linhas.push_back(nova);
    }
  }

  std::string saida = bom ? "\xEF\xBB\xBF" : "";
  for (const auto& l : linhas) saida += l + quebra;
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
  auto v = LerValorIni(caminho, secao, chave);
  return v ? *v : std::string(padrao);
}

namespace {
[[maybe_unused]] const bool kRestauravel =
    plataforma::RegistrarRestauracao(plataforma::FaseRestauracao::Ajustes, [] { IniPistaGlobal.DefinirArquivo({}); });
}  // namespace

}  // namespace vorzo
