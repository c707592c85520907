#include "framework/Ini.hpp"

// The text is decoded to UTF-8 before SimpleIni sees it, so it needs no converter of its own.
#define SI_NO_CONVERSION
#include <SimpleIni.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>

#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/PastaCompartilhada.hpp"
#include "framework/Texto.hpp"
#include "platform/Ascii.hpp"
#include "platform/Descritor.hpp"
#include "platform/Padroes.hpp"
#include "platform/Erro.hpp"
#include "platform/Utf8.hpp"

namespace vorzo {

namespace {

// Windows-1252 bytes 0x80..0x9F; the rest of the upper half is Latin-1.
constexpr char32_t kCp1252[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

bool Prefixo(std::string_view bytes, std::string_view prefixo) {
  return bytes.size() >= prefixo.size() && bytes.compare(0, prefixo.size(), prefixo) == 0;
}

// A settings file is read whole, however long.
constexpr std::size_t kSemLimite = std::numeric_limits<std::size_t>::max();

constexpr std::string_view kBomUtf8 = "\xEF\xBB\xBF";
constexpr std::string_view kBomUtf16LE = "\xFF\xFE";
constexpr std::string_view kBomUtf16BE = "\xFE\xFF";

void LerUtf16(std::string_view bytes, bool bigEndian, TextoIni& r) {
  if (bytes.size() % 2 != 0) {
    r.recusa = "UTF-16 com número ímpar de bytes";
    return;
  }
  auto unidade = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return bigEndian ? char32_t(a << 8 | b) : char32_t(b << 8 | a);
  };
  const std::size_t n = bytes.size() / 2;
  r.texto.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    char32_t c = unidade(i);
    if (c == 0) {
      r.recusa = "caractere NUL na posição " + std::to_string(2 * i + 3);
      r.texto.clear();
      return;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && unidade(i + 1) >= 0xDC00 && unidade(i + 1) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unidade(i + 1) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
      r.exato = false;
    }
    AcrescentarCodigo(r.texto, c);
  }
}

}  // namespace

std::string Windows1252ParaUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80)
      out.push_back(ch);
    else
      AcrescentarCodigo(out, c < 0xA0 ? kCp1252[c - 0x80] : char32_t{c});
  }
  return out;
}

std::string Utf8ParaWindows1252(std::string_view texto) {
  std::string r;
  r.reserve(texto.size());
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

TextoIni LerBytesIni(std::string_view bytes) {
  TextoIni r;
  if (Prefixo(bytes, kBomUtf16LE) || Prefixo(bytes, kBomUtf16BE)) {
    const bool bigEndian = Prefixo(bytes, kBomUtf16BE);
    r.codificacao = bigEndian ? CodificacaoIni::Utf16BE : CodificacaoIni::Utf16LE;
    LerUtf16(bytes.substr(2), bigEndian, r);
    return r;
  }
  // Every parser of these files stops at a NUL, so whatever follows one would silently vanish.
  if (const auto nul = bytes.find('\0'); nul != std::string_view::npos)
    r.recusa = "byte NUL na posição " + std::to_string(nul + 1);
  r.texto = DecodificarTextoIni(bytes);
  if (Prefixo(bytes, kBomUtf8))
    r.codificacao = CodificacaoIni::Utf8ComBom;
  else
    r.codificacao = plataforma::Utf8Valido(bytes) ? CodificacaoIni::Utf8 : CodificacaoIni::Windows1252;
  return r;
}

std::string DecodificarTextoIni(std::string_view bytes) {
  if (Prefixo(bytes, kBomUtf8)) bytes.remove_prefix(kBomUtf8.size());
  return plataforma::Utf8Valido(bytes) ? std::string(bytes) : Windows1252ParaUtf8(bytes);
}

std::string CodificarTextoIni(std::string_view texto, CodificacaoIni codificacao) {
  switch (codificacao) {
    case CodificacaoIni::Utf8:
      return std::string(texto);
    case CodificacaoIni::Utf8ComBom:
      return std::string(kBomUtf8) + std::string(texto);
    case CodificacaoIni::Windows1252:
      return Utf8ParaWindows1252(texto);
    case CodificacaoIni::Utf16LE:
    case CodificacaoIni::Utf16BE: {
      const bool bigEndian = codificacao == CodificacaoIni::Utf16BE;
      std::string r(bigEndian ? kBomUtf16BE : kBomUtf16LE);
      for (char16_t u : ParaUtf16(texto)) {
        const char alto = static_cast<char>(u >> 8), baixo = static_cast<char>(u & 0xFF);
        r.push_back(bigEndian ? alto : baixo);
        r.push_back(bigEndian ? baixo : alto);
      }
      return r;
    }
  }
  return std::string(texto);
}

std::vector<LinhaIni> LinhasIni(std::string_view texto) {
  std::vector<LinhaIni> linhas;
  std::size_t inicio = 0;
  while (inicio < texto.size()) {
    std::size_t fim = texto.find_first_of("\r\n", inicio);
    if (fim == std::string_view::npos) {
      linhas.push_back({texto.substr(inicio), {}});
      break;
    }
    const std::size_t tamanhoFim = texto.compare(fim, 2, "\r\n") == 0 ? 2 : 1;
    linhas.push_back({texto.substr(inicio, fim - inicio), texto.substr(fim, tamanhoFim)});
    inicio = fim + tamanhoFim;
  }
  return linhas;
}

struct TIniArquivo::Dados {
  // Case-insensitive sections and keys; multi-key so that a repeated key keeps its first value.
  CSimpleIniA ini{true, true, false};
};

TIniArquivo::TIniArquivo() : dados_(std::make_unique<Dados>()) {}
TIniArquivo::TIniArquivo(TIniArquivo&&) noexcept = default;
TIniArquivo& TIniArquivo::operator=(TIniArquivo&&) noexcept = default;
TIniArquivo::~TIniArquivo() = default;

TIniArquivo TIniArquivo::Carregar(std::string_view bytes, std::string_view origem) {
  TIniArquivo r;
  const TextoIni lido = LerBytesIni(bytes);
  if (!lido.recusa.empty()) {
    GravarLogErro("Arquivo INI recusado, lido como ausente: " + std::string(origem) + " (" + lido.recusa + ")");
    r.recusa_ = lido.recusa;
    return r;
  }
  // The parser gets the lines already split and joined by LF alone, so that where a line ends is
  // decided by LinhasIni and nowhere else.
  std::string texto;
  texto.reserve(lido.texto.size());
  for (const LinhaIni& linha : LinhasIni(lido.texto)) {
    texto.append(linha.texto);
    texto.push_back('\n');
  }
  r.existe_ = r.dados_->ini.LoadData(texto.data(), texto.size()) >= 0;
  return r;
}

TIniArquivo TIniArquivo::DeTexto(std::string_view bytes, std::string_view origem) { return Carregar(bytes, origem); }

TIniArquivo TIniArquivo::NaoLido(const std::filesystem::path& arquivo, int erro) {
  // A process that may not read its settings (the file left root's alone, say) says so, and
  // whoever asks can tell it from no file at all.
  TIniArquivo r;
  r.ilegivel_ = true;
  r.recusa_ = "não foi possível ler " + arquivo.string() + ": " + std::strerror(erro);
  GravarLogErro("Arquivo INI ilegível: " + r.recusa_);
  return r;
}

TIniArquivo TIniArquivo::DeDescritor(int fd, const std::filesystem::path& arquivo) {
  std::string bytes;
  if (!plataforma::LerTudo(fd, kTamanhoMaximoIni, bytes)) {
    if (errno != EFBIG) return NaoLido(arquivo, errno);
    TIniArquivo r;
    r.recusa_ = "maior que " + std::to_string(kTamanhoMaximoIni / 1024 / 1024) + " MiB";
    GravarLogErro("Arquivo INI recusado, lido como ausente: " + arquivo.string() + " (" + r.recusa_ + ")");
    return r;
  }
  return Carregar(bytes, arquivo.string());
}

TIniArquivo TIniArquivo::Abrir(const std::filesystem::path& arquivo) {
  // Only a regular file is read: a FIFO put under the name would hold the reader (root's
  // configurator, at its opening) for good, and a folder or a device is no settings file.
  const plataforma::Descritor fd(::open(arquivo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.Aberto() || ::fstat(fd.get(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return TIniArquivo();
    return NaoLido(arquivo, errno);
  }
  if (!S_ISREG(st.st_mode)) return TIniArquivo();
  return DeDescritor(fd.get(), arquivo);
}

std::string TIniArquivo::Ler(std::string_view secao, std::string_view chave,
                             std::string_view padrao) const {
  const char* v = dados_->ini.GetValue(std::string(secao).c_str(), std::string(chave).c_str(), nullptr);
  if (!v) return std::string(padrao);
  return std::string(plataforma::Aparar(v));
}

bool TIniArquivo::TemChave(std::string_view secao, std::string_view chave) const {
  return dados_->ini.GetValue(std::string(secao).c_str(), std::string(chave).c_str(), nullptr) != nullptr;
}

bool TIniArquivo::TemSecao(std::string_view secao) const {
  return dados_->ini.GetSection(std::string(secao).c_str()) != nullptr;
}

std::vector<std::string> TIniArquivo::Chaves(std::string_view secao) const {
  CSimpleIniA::TNamesDepend nomes;
  dados_->ini.GetAllKeys(std::string(secao).c_str(), nomes);
  nomes.sort(CSimpleIniA::Entry::LoadOrder());
  std::vector<std::string> r;
  for (const auto& e : nomes) r.emplace_back(e.pItem);
  return r;
}

// ---- Reading a key as the POS program reads it, and writing one ----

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

}  // namespace

std::optional<std::string> LerChaveIni(const TIniArquivo& ini, std::string_view secao, std::string_view chave) {
  for (const std::string& s : Variantes(secao)) {
    for (const std::string& k : Variantes(chave)) {
      if (ini.TemChave(s, k)) return SemAspas(ini.Ler(s, k));
    }
  }
  return std::nullopt;
}

namespace {

bool IgualNome(std::string_view a, std::string_view b) {
  return CaixaLatin1(Trim(a), Caixa::Baixa) == CaixaLatin1(Trim(b), Caixa::Baixa);
}

// A line break would turn the value into keys of its own and a NUL would hide the rest of the
// file from every reader.
bool TemQuebra(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

[[noreturn]] void NaoGravado(const std::filesystem::path& arquivo, const std::string& motivo) {
  throw Erro("Arquivo INI não gravado: " + arquivo.string() + " (" + motivo + ")");
}

}  // namespace

namespace {

std::mutex g_mutexChamadas;
ChamadasGravacaoIni g_chamadas;

int Sincronizar(int fd) {
  std::function<int(int)> f;
  {
    std::lock_guard lock(g_mutexChamadas);
    f = g_chamadas.sincronizar;
  }
  return f ? f(fd) : ::fsync(fd);
}

int Renomear(const char* de, const char* para) {
  std::function<int(const char*, const char*)> f;
  {
    std::lock_guard lock(g_mutexChamadas);
    f = g_chamadas.renomear;
  }
  return f ? f(de, para) : ::rename(de, para);
}

// Sets the key in the lines of the file (a new section at the end when it has none).
template <class Linha, class Decodificar, class Codificar>
void TrocarChave(std::vector<Linha>& linhas, const ChaveIni& c, Decodificar decodificar, Codificar codificar) {
  const std::string nova = codificar(std::string(Trim(c.chave)) + "=" + c.valor);
  bool naSecao = false, achouSecao = false, gravada = false;
  std::size_t ultimaDaSecao = 0;
  for (std::size_t i = 0; i < linhas.size() && !gravada; ++i) {
    const std::string texto = Trim(decodificar(linhas[i].texto));
    if (!texto.empty() && texto.front() == '[') {
      if (naSecao) break;  // the section ended without the key
      const auto fecha = texto.find(']');
      naSecao = fecha != std::string::npos && IgualNome(texto.substr(1, fecha - 1), c.secao);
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
    if (igual != std::string::npos && IgualNome(texto.substr(0, igual), c.chave)) {
      // The key keeps the spelling it has in the file.
      linhas[i].texto = codificar(Trim(texto.substr(0, igual)) + "=" + c.valor);
      gravada = true;
    }
  }
  if (gravada) return;
  if (achouSecao) {
    linhas.insert(linhas.begin() + static_cast<std::ptrdiff_t>(ultimaDaSecao) + 1, Linha{nova, {}});
  } else {
    if (!linhas.empty() && !Trim(linhas.back().texto).empty()) linhas.push_back({});
    linhas.push_back({codificar("[" + std::string(Trim(c.secao)) + "]"), {}});
    linhas.push_back({nova, {}});
  }
}

constexpr std::chrono::milliseconds kEsperaTravaPadrao{10000};
std::atomic<std::int64_t> g_esperaTravaMs{kEsperaTravaPadrao.count()};

std::chrono::milliseconds EsperaTrava() {
  return std::chrono::milliseconds(g_esperaTravaMs.load(std::memory_order_relaxed));
}

[[maybe_unused]] const bool kRestauravel =
    plataforma::RegistrarRestauracao(plataforma::FaseRestauracao::Ajustes, [] {
      DefinirChamadasGravacaoIni({});
      DefinirEsperaTravaIni(kEsperaTravaPadrao);
    });

}  // namespace

void DefinirChamadasGravacaoIni(ChamadasGravacaoIni chamadas) {
  std::lock_guard lock(g_mutexChamadas);
  g_chamadas = std::move(chamadas);
}

void DefinirEsperaTravaIni(std::chrono::milliseconds espera) {
  g_esperaTravaMs.store(espera.count(), std::memory_order_relaxed);
}

void GravarChaveIni(const std::filesystem::path& arquivo, std::string_view secao, std::string_view chave,
                    std::string_view valor) {
  GravarChavesIni(arquivo, {{std::string(secao), std::string(chave), std::string(valor)}});
}

void GravarChavesIni(const std::filesystem::path& arquivo, const std::vector<ChaveIni>& chaves) {
  for (const ChaveIni& c : chaves) {
    // '=' and ']' would change the key or the section the line names.
    if (Trim(c.secao).empty() || Trim(c.chave).empty() || TemQuebra(c.secao) || TemQuebra(c.chave) ||
        TemQuebra(c.valor) || c.chave.find('=') != std::string::npos || c.secao.find(']') != std::string::npos) {
      NaoGravado(arquivo, "seção, chave ou valor que não se pode escrever numa linha");
    }
  }
  const std::filesystem::path pasta = arquivo.parent_path().empty() ? "." : arquivo.parent_path();
  const std::string prefixoTemporario = arquivo.filename().string() + ".tmp";
  // Every writer of the folder's files holds it from the read to the rename: two writers at once
  // would each rename its own copy of the old file over the other's key. The folder, not the file,
  // because the rename puts a new file under the name while the next writer waits on the old one;
  // and not a lock file of its own, which root would have to create in a folder of the service's
  // user. Its descriptor is the one synced after the rename, too.
  // Logged once the lock is let go (declared before it, so destroyed after it): a log that shares
  // the folder would otherwise wait on this very writer.
  struct AvisosDepois {
    std::vector<std::string> linhas;
    ~AvisosDepois() {
      for (const std::string& l : linhas) {
        try {
          GravarLogAviso(l);
        } catch (...) {
        }
      }
    }
  } avisos;
  const plataforma::Descritor pastaAberta(::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!pastaAberta.Aberto()) {
    NaoGravado(arquivo, "não se pôde criar " + prefixoTemporario + " na pasta " + pasta.string() + ": " +
                            std::strerror(errno));
  }
  // Any account that can open the folder can hold its lock: past the bound the write fails, rather
  // than the caller (the configurator's save, the service's first run) hanging on it.
  const std::chrono::milliseconds espera = EsperaTrava();
  if (const int erro = TravarComPrazo(pastaAberta.get(), LOCK_EX, espera); erro != 0) {
    NaoGravado(arquivo, erro == EWOULDBLOCK
                            ? "a pasta " + pasta.string() + " seguiu travada por outro processo por " +
                                  std::to_string(espera.count()) + " ms"
                            : "não se pôde travar a pasta: " + std::string(std::strerror(erro)));
  }
  // No writer of the file is between its temporary file and the rename now: whatever bears such a
  // name was left by one killed half-way, a full copy of the settings with their secrets.
  RemoverTemporariosDeixados(pastaAberta.get(), prefixoTemporario);

  // The file itself is opened once, never through a link (root writing in a folder of the service's
  // user would copy what it points to into a file that user reads) and without waiting on a FIFO;
  // its mode and owner are those of the very bytes read.
  std::string bytes;
  struct stat atual {};
  bool existe = false;
  {
    const std::string nome = arquivo.filename().string();
    const plataforma::Descritor lido(
        ::openat(pastaAberta.get(), nome.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!lido.Aberto()) {
      if (errno == ELOOP) NaoGravado(arquivo, "é um link, não o arquivo");
      if (errno != ENOENT) NaoGravado(arquivo, "não se pôde ler: " + std::string(std::strerror(errno)));
    } else {
      if (::fstat(lido.get(), &atual) != 0) NaoGravado(arquivo, "não se pôde ler: " + std::string(std::strerror(errno)));
      if (!S_ISREG(atual.st_mode)) NaoGravado(arquivo, "não é um arquivo comum");
      existe = true;
      if (!plataforma::LerTudo(lido.get(), kTamanhoMaximoIni, bytes))
        NaoGravado(arquivo, "erro de leitura: " + std::string(std::strerror(errno)));
    }
  }
  // The file keeps its encoding: valid UTF-8 stays UTF-8 (a BOM stays), UTF-16 stays UTF-16 in its
  // byte order, anything else is Windows-1252.
  const TextoIni lido = LerBytesIni(bytes);
  if (!lido.recusa.empty()) throw Erro("Arquivo INI recusado, não gravado: " + arquivo.string() + " (" + lido.recusa + ")");
  const bool utf16 = lido.codificacao == CodificacaoIni::Utf16LE || lido.codificacao == CodificacaoIni::Utf16BE;
  if (utf16 && !lido.exato) {
    // Rewriting it would replace what could not be decoded on lines nobody asked to change.
    throw Erro("Arquivo INI em UTF-16 com caracteres inválidos, não gravado: " + arquivo.string());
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
  for (const ChaveIni& c : chaves) TrocarChave(linhas, c, decodificar, codificar);

  std::string saida = bom ? "\xEF\xBB\xBF" : "";
  for (const auto& l : linhas) saida += l.texto + (l.fim.empty() ? quebra : l.fim);
  if (utf16) saida = CodificarTextoIni(saida, lido.codificacao);
  // Written beside the file and renamed over it, so a concurrent reader sees the old file or the
  // new one, never a half-written one. Its name is drawn and it is created exclusively: in a folder
  // of the service's user, root must not open what someone planted under a name known beforehand.
  std::string nomeTemporario;
  plataforma::Descritor fd = CriarTemporario(pastaAberta.get(), prefixoTemporario, nomeTemporario);
  if (!fd.Aberto()) NaoGravado(arquivo, "não se pôde criar " + prefixoTemporario + "XXXXXX: " + std::strerror(errno));
  const std::filesystem::path temporario = pasta / nomeTemporario;
  // The new file read back as the readers will read it: a key they would not find, or would read
  // otherwise (a character the encoding lacks, blanks or quotes around the value), is not written,
  // and the old file stays. Read through the descriptor written, not by the name, which another
  // account of the folder could have put something else under meanwhile.
  std::string relidos;
  {
    // The file keeps its mode; a new one, which may hold a password or a token, is its owner's
    // alone. The temporary file is made with that mode, never readable by others on the way.
    const mode_t modo = existe ? (atual.st_mode & 07777) : 0600;
    // It keeps its owner and group too: root (the configurator) writing the settings file of a
    // service that runs as its own user must not take the file from it. A new file is its
    // folder's owner's, the user the station gave that folder to.
    struct stat dono = atual;
    const bool temDono = existe || ::fstat(pastaAberta.get(), &dono) == 0;
    struct stat novo {};
    if (temDono && ::fstat(fd.get(), &novo) == 0 && (novo.st_uid != dono.st_uid || novo.st_gid != dono.st_gid) &&
        ::fchown(fd.get(), dono.st_uid, dono.st_gid) != 0) {
      avisos.linhas.push_back("Arquivo INI " + arquivo.string() + ": não foi possível manter o dono (uid " +
                              std::to_string(dono.st_uid) + ", gid " + std::to_string(dono.st_gid) +
                              "): " + std::strerror(errno));
    }
    // After the owner: a change of owner clears the set-id bits.
    bool ok = ::fchmod(fd.get(), modo) == 0 && plataforma::EscreverTudo(fd.get(), saida) == saida.size();
    // On the disk before it takes the name: a power cut after the rename must not leave an empty
    // settings file where the old one was.
    ok = ok && Sincronizar(fd.get()) == 0;
    ok = ok && ::lseek(fd.get(), 0, SEEK_SET) == 0 && plataforma::LerTudo(fd.get(), kSemLimite, relidos);
    const int erro = errno;
    ok = fd.Fechar() == 0 && ok;
    if (!ok) {
      ::unlinkat(pastaAberta.get(), nomeTemporario.c_str(), 0);
      NaoGravado(arquivo, "erro de escrita: " + std::string(std::strerror(erro)));
    }
  }
  const TIniArquivo relido = TIniArquivo::DeTexto(relidos);
  for (const ChaveIni& c : chaves) {
    const std::optional<std::string> valor = LerChaveIni(relido, c.secao, c.chave);
    if (!valor || *valor != c.valor) {
      ::unlinkat(pastaAberta.get(), nomeTemporario.c_str(), 0);
      throw Erro("Arquivo INI não gravado: a chave " + std::string(Trim(c.chave)) + " de [" +
                 std::string(Trim(c.secao)) + "] não se leria como gravada em " + arquivo.string());
    }
  }
  if (Renomear(temporario.c_str(), arquivo.c_str()) != 0) {
    const std::string motivo = std::strerror(errno);
    ::unlinkat(pastaAberta.get(), nomeTemporario.c_str(), 0);
    NaoGravado(arquivo, "não se pôde substituir: " + motivo);
  }
  // The rename itself is durable only once the folder is.
  if (Sincronizar(pastaAberta.get()) != 0) {
    avisos.linhas.push_back("Arquivo INI " + arquivo.string() +
                            " gravado, mas a pasta não foi sincronizada com o disco: " + std::strerror(errno));
  }
}


int InteiroIni(const std::optional<std::string>& valor, int padrao) {
  if (!valor) return padrao;
  return static_cast<int>(
      LerInteiro(*valor, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()).value_or(padrao));
}

bool BooleanoIni(const std::optional<std::string>& valor, std::string_view padrao) {
  return (valor ? std::string_view(*valor) : padrao) == "True";
}

}  // namespace vorzo
