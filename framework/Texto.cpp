#include "framework/Texto.hpp"

#include <array>
#include <cstring>

#include "framework/Erro.hpp"
#include "platform/Ascii.hpp"
#include "platform/Utf8.hpp"

namespace vorzo {

namespace {

// Byte offset of the character that follows `quantidade` characters from the start.
std::size_t AvancarCaracteres(std::string_view texto, std::size_t quantidade) {
  std::size_t pos = 0;
  while (quantidade > 0 && pos < texto.size()) {
    LerCodigo(texto, pos);
    --quantidade;
  }
  return pos;
}

void AcrescentarVezes(std::string& destino, std::string_view texto, int vezes) {
  if (vezes <= 0 || texto.empty()) return;
  destino.reserve(destino.size() + texto.size() * static_cast<std::size_t>(vezes));
  for (int i = 0; i < vezes; ++i) destino.append(texto);
}

int Tamanho(std::string_view texto) { return static_cast<int>(ContarCaracteres(texto)); }

}  // namespace

// ---- UTF-8 characters ----

char32_t LerCodigo(std::string_view texto, std::size_t& pos) {
  // A byte that starts no well-formed sequence stays the Latin-1 letter of that byte.
  char32_t codigo = static_cast<unsigned char>(texto[pos]);
  const std::size_t n = plataforma::SequenciaUtf8(texto, pos, codigo);
  pos += n == 0 ? 1 : n;
  return codigo;
}

void AcrescentarCodigo(std::string& destino, char32_t codigo) { plataforma::AcrescentarUtf8(destino, codigo); }

std::size_t ContarCaracteres(std::string_view texto) {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < texto.size()) {
    if (static_cast<unsigned char>(texto[pos]) < 0x80) {
      ++pos;
    } else {
      LerCodigo(texto, pos);
    }
    ++n;
  }
  return n;
}

std::string PrimeirosCaracteres(std::string_view texto, int quantidade) {
  if (quantidade <= 0) return {};
  return std::string(texto.substr(0, AvancarCaracteres(texto, static_cast<std::size_t>(quantidade))));
}

std::string UltimosCaracteres(std::string_view texto, int quantidade) {
  if (quantidade <= 0) return {};
  const std::size_t total = ContarCaracteres(texto);
  const auto q = static_cast<std::size_t>(quantidade);
  if (q >= total) return std::string(texto);
  return std::string(texto.substr(AvancarCaracteres(texto, total - q)));
}

std::string Copiar(std::string_view texto, int posicao, int quantidade) {
  if (posicao < 1) posicao = 1;
  if (quantidade <= 0) return {};
  const std::size_t inicio = AvancarCaracteres(texto, static_cast<std::size_t>(posicao - 1));
  const std::string_view resto = texto.substr(inicio);
  return std::string(resto.substr(0, AvancarCaracteres(resto, static_cast<std::size_t>(quantidade))));
}

std::u16string ParaUtf16(std::string_view texto) {
  std::u16string saida;
  saida.reserve(texto.size());
  std::size_t pos = 0;
  while (pos < texto.size()) {
    const char32_t c = LerCodigo(texto, pos);
    if (c < 0x10000) {
      saida.push_back(static_cast<char16_t>(c));
    } else {
      const char32_t v = c - 0x10000;
      saida.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      saida.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    }
  }
  return saida;
}

// ---- Trimming and case ----

std::string Trim(std::string_view texto) { return std::string(plataforma::Aparar(texto)); }
std::string MaiusculasAscii(std::string_view texto) { return plataforma::MaiusculasAscii(texto); }
std::string MinusculasAscii(std::string_view texto) { return plataforma::MinusculasAscii(texto); }
int CompararSemCaixa(std::string_view a, std::string_view b) { return plataforma::CompararSemCaixa(a, b); }
bool IgualSemCaixa(std::string_view a, std::string_view b) { return plataforma::IgualSemCaixa(a, b); }

// ---- Padding, cutting and centring ----

std::string ZerosEsquerda(std::string_view texto, int tamanho) {
  return PreencherEsquerda(texto, "0", tamanho);
}

std::string ZerosEsquerdaFixo(std::string_view texto, int tamanho) {
  return UltimosCaracteres(ZerosEsquerda(texto, tamanho), tamanho);
}

std::string PreencherEsquerda(std::string_view texto, std::string_view preenchimento, int tamanho) {
  std::string limpo = Trim(texto);
  std::string saida;
  AcrescentarVezes(saida, preenchimento, tamanho - Tamanho(limpo));
  saida += limpo;
  return saida;
}

std::string PreencherDireita(std::string_view texto, std::string_view preenchimento, int tamanho) {
  std::string saida = Trim(texto);
  AcrescentarVezes(saida, preenchimento, tamanho - Tamanho(saida));
  return saida;
}

std::string CompletarDireita(std::string_view texto, std::string_view preenchimento, int tamanho) {
  return PreencherDireita(texto, preenchimento, tamanho);
}

std::string PreencherEsquerdaFixo(std::string_view texto, std::string_view preenchimento, int tamanho) {
  const std::string limpo = Trim(texto);
  std::string saida;
  AcrescentarVezes(saida, preenchimento, tamanho - Tamanho(limpo));
  saida += PrimeirosCaracteres(limpo, tamanho);
  return saida;
}

std::string EspacosEsquerda(std::string_view texto, int tamanho) {
  return PreencherEsquerdaFixo(texto, " ", tamanho);
}

std::string EspacosDireita(std::string_view texto, int tamanho) {
  std::string saida = PrimeirosCaracteres(Trim(texto), tamanho);
  AcrescentarVezes(saida, " ", tamanho - Tamanho(saida));
  return saida;
}

std::string CompletarEspacos(std::string_view texto, int tamanho) {
  std::string saida(texto);
  AcrescentarVezes(saida, " ", tamanho - Tamanho(saida));
  return saida;
}

std::string CompletarZerosDireita(std::string_view texto, int tamanho) {
  return PreencherDireita(texto, "0", tamanho);
}

std::string Replicar(std::string_view texto, int vezes) {
  std::string saida;
  AcrescentarVezes(saida, texto, vezes);
  return saida;
}

std::string Centralizar(std::string_view texto, int largura) {
  const int tamanho = Tamanho(texto);
  std::string saida = " ";
  if (largura - tamanho > 0) AcrescentarVezes(saida, " ", (largura - tamanho) / 2);
  saida += texto;
  AcrescentarVezes(saida, " ", largura - Tamanho(saida));
  return saida;
}

// ---- Receipt-printer markup ----

std::string TagExpandido(std::string_view texto) { return "<e>" + std::string(texto) + "</e>"; }
std::string TagNegrito(std::string_view texto) { return "<n>" + std::string(texto) + "</n>"; }
std::string TagCentralizado(std::string_view texto) { return "<ce>" + std::string(texto) + "</ce>"; }
std::string TagCode128(std::string_view texto) {
  return "</ce><code128>" + std::string(texto) + "</code128>";
}

std::string IifTexto(bool condicao, std::string_view seVerdadeiro, std::string_view seFalso) {
  return std::string(condicao ? seVerdadeiro : seFalso);
}

// ---- Small text transformations ----

namespace {

// All 32 accented letters lie in U+00C0..U+00FF, i.e. UTF-8 0xC3 followed by 0x80..0xBF; the table
// holds the plain letter for each second byte (0 where the character stays).
constexpr std::string_view kAcentuadas = "àâêôûãõáéíóúçüñýÀÂÊÔÛÃÕÁÉÍÓÚÇÜÑÝ";
constexpr std::string_view kSemAcento = "aaeouaoaeioucunyAAEOUAOAEIOUCUNY";

constexpr std::array<char, 64> MontarTabelaAcentos() {
  std::array<char, 64> tabela{};
  std::size_t letra = 0;
  for (std::size_t i = 0; i + 1 < kAcentuadas.size(); i += 2, ++letra) {
    const auto segundo = static_cast<unsigned char>(kAcentuadas[i + 1]);
    tabela[segundo - 0x80] = kSemAcento[letra];
  }
  return tabela;
}

constexpr std::array<char, 64> kTabelaAcentos = MontarTabelaAcentos();
static_assert(kAcentuadas.size() == 64 && kSemAcento.size() == 32);
static_assert(kTabelaAcentos[0xA7 - 0x80] == 'c' && kTabelaAcentos[0x9D - 0x80] == 'Y');

}  // namespace

std::string RemoverAcentos(std::string_view texto) {
  const char* inicio = texto.data();
  const char* fim = inicio + texto.size();
  const void* primeiro = texto.empty() ? nullptr : std::memchr(inicio, 0xC3, texto.size());
  if (primeiro == nullptr) return std::string(texto);
  std::string saida;
  saida.reserve(texto.size());
  const char* p = static_cast<const char*>(primeiro);
  saida.append(inicio, p);
  while (p < fim) {
    if (static_cast<unsigned char>(*p) == 0xC3 && p + 1 < fim) {
      const auto segundo = static_cast<unsigned char>(p[1]);
      if (segundo >= 0x80 && segundo <= 0xBF && kTabelaAcentos[segundo - 0x80] != 0) {
        saida.push_back(kTabelaAcentos[segundo - 0x80]);
        p += 2;
        continue;
      }
    }
    saida.push_back(*p);
    ++p;
  }
  return saida;
}

std::string RemoverMascara(std::string_view texto) {
  std::string saida;
  saida.reserve(texto.size());
  for (char c : texto) {
    switch (c) {
      case ' ':
      case '(':
      case ')':
      case '-':
      case '.':
      case '/':
      case '\\':
      case '{':
      case '}':
        break;
      default:
        saida.push_back(c);
    }
  }
  return Trim(saida);
}

std::string SomenteNumeros(std::string_view texto) {
  std::string saida;
  for (char c : texto) {
    if (plataforma::Digito(c)) saida.push_back(c);
  }
  return saida;
}

std::string InverterSeparadores(std::string_view texto) {
  std::string saida(texto);
  for (char& c : saida) {
    if (c == '.') {
      c = ',';
    } else if (c == ',') {
      c = '.';
    }
  }
  return Trim(saida);
}

std::string ExtrairCampo(std::string_view texto, int campo) {
  if (campo < 1) return {};
  std::size_t inicio = 0;
  for (int i = 1; i < campo; ++i) {
    const std::size_t fim = texto.find(';', inicio);
    if (fim == std::string_view::npos) return {};
    inicio = fim + 1;
  }
  const std::size_t fim = texto.find(';', inicio);
  if (fim == std::string_view::npos) return {};
  return Trim(texto.substr(inicio, fim - inicio));
}

std::int64_t HexParaInteiro(std::string_view texto) {
  const std::string limpo = Trim(texto);
  const auto falha = [&] { return ErroConversao("'" + std::string(texto) + "' não é um valor inteiro válido"); };
  if (limpo.empty()) throw falha();
  std::uint64_t valor = 0;
  for (char c : limpo) {
    unsigned digito = 0;
    if (c >= '0' && c <= '9') {
      digito = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digito = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digito = static_cast<unsigned>(c - 'A' + 10);
    } else {
      throw falha();
    }
    if (valor > (static_cast<std::uint64_t>(INT64_MAX) >> 4)) throw falha();
    valor = (valor << 4) | digito;
  }
  return static_cast<std::int64_t>(valor);
}

std::string SubstituirTexto(std::string_view texto, std::string_view antigo, std::string_view novo) {
  if (antigo.empty()) return std::string(texto);
  std::string saida;
  saida.reserve(texto.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t achado = texto.find(antigo, pos);
    if (achado == std::string_view::npos) break;
    saida.append(texto.substr(pos, achado - pos));
    saida.append(novo);
    pos = achado + antigo.size();
  }
  saida.append(texto.substr(pos));
  return saida;
}

namespace {

// Copies from `pos` up to and including `fim`, or to the end of the text when it does not appear.
void CopiarAte(std::string_view texto, std::size_t& pos, std::string_view fim, std::string& saida) {
  const std::size_t achado = texto.find(fim, pos);
  const std::size_t ate = achado == std::string_view::npos ? texto.size() : achado + fim.size();
  saida.append(texto.substr(pos, ate - pos));
  pos = ate;
}

}  // namespace

std::string AspasDuplasXml(std::string_view texto) {
  if (texto.find("='") == std::string_view::npos) return std::string(texto);
  // Every attribute of a tag is requoted, not only the pairs "='" and "'>": swapping just those
  // would leave <infNFe Id='a' versao='4.00'> as Id="a' versao="4.00"> and corrupt the stored XML.
  // Element content, comments and CDATA are left as they are.
  std::string saida;
  saida.reserve(texto.size() + 16);
  std::size_t pos = 0;
  while (pos < texto.size()) {
    if (texto[pos] != '<') {
      saida.push_back(texto[pos++]);
      continue;
    }
    const std::string_view resto = texto.substr(pos);
    if (resto.starts_with("<!--")) {
      CopiarAte(texto, pos, "-->", saida);
      continue;
    }
    if (resto.starts_with("<![CDATA[")) {
      CopiarAte(texto, pos, "]]>", saida);
      continue;
    }
    if (resto.starts_with("<!")) {
      CopiarAte(texto, pos, ">", saida);
      continue;
    }
    // A tag (or the XML declaration): up to the '>' that lies outside any quoted value.
    saida.push_back(texto[pos++]);
    while (pos < texto.size() && texto[pos] != '>') {
      const char c = texto[pos];
      if (c == '"') {
        ++pos;
        saida.push_back('"');
        CopiarAte(texto, pos, "\"", saida);
      } else if (c == '\'') {
        ++pos;
        saida.push_back('"');
        while (pos < texto.size() && texto[pos] != '\'') {
          if (texto[pos] == '"') {
            saida += "&quot;";
          } else {
            saida.push_back(texto[pos]);
          }
          ++pos;
        }
        if (pos < texto.size()) {
          saida.push_back('"');
          ++pos;
        }
      } else {
        saida.push_back(c);
        ++pos;
      }
    }
    if (pos < texto.size()) saida.push_back(texto[pos++]);
  }
  return saida;
}

namespace {
// Fixed key of the hexadecimal scrambling. It is deliberately not a secret (see the header): the
// routine only obfuscates.
constexpr std::string_view kChaveHex =
    "FgfJaLGekahXBXaCljyfybunVHtjvZzDEyNOGupqvNklVlUiKSjCHUGGolhurqXyFQAgCgMTaCntXtQDfOnncHUiViEtzLzSpaNs";
static_assert(kChaveHex.size() == 100);
}  // namespace

std::string CriptografarHex(std::string_view texto) { return CriptografarHex(texto, kChaveHex); }

std::string CriptografarHex(std::string_view texto, std::string_view chave) {
  static constexpr char kDigitos[] = "0123456789abcdef";
  const std::u16string unidades = ParaUtf16(texto);
  std::string saida;
  saida.reserve(unidades.size() * 2);
  for (std::size_t i = 0; i < unidades.size(); ++i) {
    unsigned byte = unidades[i] & 0xFFu;
    if (!chave.empty()) byte ^= static_cast<unsigned char>(chave[i % chave.size()]);
    saida.push_back(kDigitos[byte >> 4]);
    saida.push_back(kDigitos[byte & 0x0F]);
  }
  return saida;
}

// ---- Numbers in receipt columns ----

std::string FormatarMoeda(Currency valor, int largura) {
  return PreencherEsquerda(FormatarMascara("R$ #,##0.00", valor), " ", largura);
}

std::string FormatarMoeda(double valor, int largura) {
  return PreencherEsquerda(FormatarMascara("R$ #,##0.00", valor), " ", largura);
}

std::string FormatarFixo(double valor, int largura, int casas) {
  if (casas < 0 || casas > 9) {
    throw ErroConversao("Número de casas decimais fora do intervalo de 0 a 9: " + std::to_string(casas));
  }
  std::string mascara = "0";
  if (casas > 0) mascara += "." + std::string(static_cast<std::size_t>(casas), '0');
  return PreencherEsquerda(FormatarMascara(mascara, valor), " ", largura);
}

std::string SemMarcas(std::string_view texto) {
  std::string r(texto);
  for (char& c : r) {
    if (c == '<') c = '(';
    else if (c == '>') c = ')';
  }
  return r;
}

}  // namespace vorzo
