#include "platform/ImpressoraPos.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <unordered_map>

#include "platform/Ascii.hpp"
#include "platform/Descritor.hpp"
#include "platform/Erro.hpp"
#include "platform/Utf8.hpp"

namespace vorzo::plataforma {

namespace {

constexpr char ESC = 0x1B, GS = 0x1D, FS = 0x1C, DLE = 0x10, EOT = 0x04, LF = 0x0A;

std::string Bytes(std::initializer_list<int> valores) {
  std::string r;
  for (int v : valores) r.push_back(static_cast<char>(v));
  return r;
}

char Byte(int v) { return static_cast<char>(std::clamp(v, 0, 255)); }

// Unicode of the bytes 0x80..0xFF of code page 850.
constexpr char32_t kCp850[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C,
    0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580, 0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6,
    0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

int ByteCp850(char32_t c) {
  static const std::unordered_map<char32_t, int> reverso = [] {
    std::unordered_map<char32_t, int> m;
    for (int i = 0; i < 128; ++i) m.emplace(kCp850[i], 0x80 + i);
    return m;
  }();
  auto it = reverso.find(c);
  return it == reverso.end() ? -1 : it->second;
}

// The ASCII stand-in of a character that the printer's page lacks; empty when there is none.
std::string_view Transliterar(char32_t c) {
  static const std::unordered_map<char32_t, std::string_view> tabela = {
      {U'À', "A"}, {U'Á', "A"}, {U'Â', "A"}, {U'Ã', "A"}, {U'Ä', "A"}, {U'Å', "A"}, {U'Ç', "C"},
      {U'È', "E"}, {U'É', "E"}, {U'Ê', "E"}, {U'Ë', "E"}, {U'Ì', "I"}, {U'Í', "I"}, {U'Î', "I"},
      {U'Ï', "I"}, {U'Ñ', "N"}, {U'Ò', "O"}, {U'Ó', "O"}, {U'Ô', "O"}, {U'Õ', "O"}, {U'Ö', "O"},
      {U'Ø', "O"}, {U'Ù', "U"}, {U'Ú', "U"}, {U'Û', "U"}, {U'Ü', "U"}, {U'Ý', "Y"}, {U'à', "a"},
      {U'á', "a"}, {U'â', "a"}, {U'ã', "a"}, {U'ä', "a"}, {U'å', "a"}, {U'ç', "c"}, {U'è', "e"},
      {U'é', "e"}, {U'ê', "e"}, {U'ë', "e"}, {U'ì', "i"}, {U'í', "i"}, {U'î', "i"}, {U'ï', "i"},
      {U'ñ', "n"}, {U'ò', "o"}, {U'ó', "o"}, {U'ô', "o"}, {U'õ', "o"}, {U'ö', "o"}, {U'ø', "o"},
      {U'ù', "u"}, {U'ú', "u"}, {U'û', "u"}, {U'ü', "u"}, {U'ý', "y"}, {U'ÿ', "y"}, {U'ß', "ss"},
      {U'º', "o"}, {U'ª', "a"}, {U'°', "o"}, {U'\u00A0', " "}, {U'\u2018', "'"}, {U'\u2019', "'"},
      {U'\u201C', "\""}, {U'\u201D', "\""}, {U'\u2013', "-"}, {U'\u2014', "-"}, {U'\u2026', "..."},
      {U'\u20AC', "EUR"}, {U'\u00B7', "."},
  };
  auto it = tabela.find(c);
  return it == tabela.end() ? std::string_view() : it->second;
}

// One character in the page of the profile: code page 850 for ESC/POS, ASCII for plain text.
void Codificar(char32_t c, bool cp850, std::string& saida) {
  if (c < 0x80) {
    saida.push_back(static_cast<char>(c));
    return;
  }
  if (cp850) {
    int b = ByteCp850(c);
    if (b >= 0) {
      saida.push_back(static_cast<char>(b));
      return;
    }
  }
  std::string_view t = Transliterar(c);
  saida.append(t.empty() ? std::string_view("?") : t);
}

// Printable ASCII only: barcode symbologies carry nothing else.
std::string TextoAscii(std::string_view texto) {
  std::string r;
  for (std::size_t i = 0; i < texto.size();) {
    char32_t c = ProximoCodigo(texto, i);
    if (c >= 0x20 && c < 0x7F) {
      r.push_back(static_cast<char>(c));
    } else if (c >= 0x80) {
      std::string_view t = Transliterar(c);
      r.append(t.empty() ? std::string_view("?") : t);
    }
  }
  return r;
}

enum class Tag { Nenhuma, Expandido, Negrito, Centralizado, Code128, QrCode };

// The tag at `i` (which holds '<'); `tamanho` gets its length.
Tag LerTag(std::string_view s, std::size_t i, bool& fechamento, std::size_t& tamanho) {
  std::size_t fim = s.find('>', i + 1);
  if (fim == std::string_view::npos || fim - i > 10) return Tag::Nenhuma;
  std::string nome = MinusculasAscii(s.substr(i + 1, fim - i - 1));
  fechamento = !nome.empty() && nome.front() == '/';
  if (fechamento) nome.erase(0, 1);
  tamanho = fim - i + 1;
  if (nome == "e") return Tag::Expandido;
  if (nome == "n") return Tag::Negrito;
  if (nome == "ce") return Tag::Centralizado;
  if (nome == "code128") return Tag::Code128;
  if (nome == "qrcode") return Tag::QrCode;
  return Tag::Nenhuma;
}

std::string ComandoCode128(const PerfilModelo& p, std::string_view texto) {
  std::string dados = TextoAscii(texto);
  switch (p.code128) {
    case PerfilModelo::Code128::EpsonGsK: {
      // Code set B; a '{' in the data is written twice so it is not taken for a set change.
      std::string corpo = "{B";
      for (char c : dados) {
        if (corpo.size() >= 254) break;
        if (c == '{') {
          if (corpo.size() + 2 > 255) break;
          corpo += "{{";
        } else {
          corpo.push_back(c);
        }
      }
      return Bytes({GS, 'h', 50, GS, 'w', 2, GS, 'H', 0, GS, 'k', 73}) + Byte(static_cast<int>(corpo.size())) + corpo;
    }
    case PerfilModelo::Code128::DarumaEscB:
      return Bytes({ESC, 'b', 5, 2, 50, 0}) + dados.substr(0, 255) + '\0';
    case PerfilModelo::Code128::StarEscB:
      return Bytes({ESC, 'b', 6, 1, 2, 50}) + dados.substr(0, 255) + '\x1e';
    case PerfilModelo::Code128::Nenhum:
      break;
  }
  return {};
}

std::string ComandoQrCode(const PerfilModelo& p, std::string_view dados) {
  dados = dados.substr(0, 7000);
  const int n = static_cast<int>(dados.size());
  switch (p.qrcode) {
    case PerfilModelo::QrCode::EpsonGsK: {
      const int armazenar = n + 3;
      return Bytes({GS, '(', 'k', 4, 0, 49, 65, 50, 0,          // model 2
                    GS, '(', 'k', 3, 0, 49, 67, 4,              // module of 4 dots
                    GS, '(', 'k', 3, 0, 49, 69, 49,             // error correction M
                    GS, '(', 'k', armazenar & 0xFF, armazenar >> 8, 49, 80, 48}) +
             std::string(dados) + Bytes({GS, '(', 'k', 3, 0, 49, 81, 48});
    }
    case PerfilModelo::QrCode::BematechGsKQ:
      return Bytes({GS, 'k', 'Q', 2, 4, 8, 1, n & 0xFF, n >> 8}) + std::string(dados);
    case PerfilModelo::QrCode::StarEscGsY:
      return Bytes({ESC, GS, 'y', 'S', '0', 2, ESC, GS, 'y', 'S', '1', 1, ESC, GS, 'y', 'S', '2', 4, ESC, GS, 'y',
                    'D', '1', 0, n & 0xFF, n >> 8}) +
             std::string(dados) + Bytes({ESC, GS, 'y', 'P'});
    case PerfilModelo::QrCode::Nenhum:
      break;
  }
  return {};
}

// Text with tags -> bytes of one profile. One object per conversion.
class Conversor {
 public:
  Conversor(const PerfilModelo& perfil, bool tags, int colunas)
      : p_(perfil), tags_(tags), colunas_(colunas), cp850_(perfil.escPos) {}

  std::string Converter(std::string_view texto) {
    std::size_t inicio = 0;
    while (inicio < texto.size()) {
      std::size_t fim = texto.find('\n', inicio);
      std::string_view linha = texto.substr(inicio, fim == std::string_view::npos ? std::string_view::npos : fim - inicio);
      if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
      LinhaLogica(linha);
      if (fim == std::string_view::npos) break;
      inicio = fim + 1;
    }
    // A call never leaves the printer in a mode for the next one.
    if (p_.escPos) {
      if (negrito_) saida_ += p_.negritoDesliga;
      if (expandido_) saida_ += p_.expandidoDesliga;
      if (alinhamentoImpressora_) saida_ += p_.alinharEsquerda;
    }
    return std::move(saida_);
  }

 private:
  void LinhaLogica(std::string_view s) {
    aposBloco_ = false;
    for (std::size_t i = 0; i < s.size();) {
      if (tags_ && s[i] == '<') {
        bool fecha = false;
        std::size_t tam = 0;
        Tag t = LerTag(s, i, fecha, tam);
        if (t != Tag::Nenhuma) {
          i += tam;
          if (t == Tag::Code128 || t == Tag::QrCode) {
            if (fecha) continue;  // a stray closing tag prints nothing
            const char* fechamento = t == Tag::Code128 ? "</code128>" : "</qrcode>";
            std::size_t f = BuscarSemCaixa(s, fechamento, i);
            std::string_view dados = s.substr(i, f == std::string_view::npos ? std::string_view::npos : f - i);
            Bloco(t, dados);
            i = f == std::string_view::npos ? s.size() : f + std::char_traits<char>::length(fechamento);
          } else {
            Modo(t, !fecha);
          }
          continue;
        }
      }
      Caractere(ProximoCodigo(s, i));
    }
    // After a barcode the printer is already at the start of a line.
    if (aposBloco_ && !textoNaLinha_) {
      saida_ += linha_;
      linha_.clear();
    } else {
      QuebrarLinha();
    }
  }

  static std::size_t BuscarSemCaixa(std::string_view s, std::string_view alvo, std::size_t de) {
    for (std::size_t i = de; i + alvo.size() <= s.size(); ++i) {
      bool igual = true;
      for (std::size_t k = 0; k < alvo.size() && igual; ++k) {
        igual = MinusculaAscii(s[i + k]) == alvo[k];
      }
      if (igual) return i;
    }
    return std::string_view::npos;
  }

  void Modo(Tag t, bool liga) {
    switch (t) {
      case Tag::Negrito:
        if (negrito_ != liga && p_.escPos) linha_ += liga ? p_.negritoLiga : p_.negritoDesliga;
        negrito_ = liga;
        break;
      case Tag::Expandido:
        if (expandido_ != liga && p_.escPos) linha_ += liga ? p_.expandidoLiga : p_.expandidoDesliga;
        expandido_ = liga;
        break;
      case Tag::Centralizado:
        // Alignment only counts at the start of a printed line; it is sent there.
        centralizado_ = liga;
        break;
      default:
        break;
    }
  }

  void Caractere(char32_t c) {
    if (c == '\t') c = ' ';
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return;
    const bool largo = p_.escPos && expandido_ && !p_.expandidoLiga.empty();
    const int largura = largo ? 2 : 1;
    if (colunas_ > 0 && pos_ > 0 && pos_ + largura > colunas_) QuebrarLinha();
    if (!textoNaLinha_) IniciarLinhaFisica();
    Codificar(c, cp850_, linha_);
    pos_ += largura;
    textoNaLinha_ = true;
    aposBloco_ = false;
  }

  void IniciarLinhaFisica() {
    if (p_.escPos) {
      if (centralizado_ != alinhamentoImpressora_) {
        linha_ += centralizado_ ? p_.centralizar : p_.alinharEsquerda;
        alinhamentoImpressora_ = centralizado_;
      }
    } else {
      centroLinha_ = centralizado_;
    }
  }

  void QuebrarLinha() {
    if (!p_.escPos && centroLinha_ && textoNaLinha_ && colunas_ > pos_)
      linha_.insert(0, static_cast<std::size_t>((colunas_ - pos_) / 2), ' ');
    saida_ += linha_;
    saida_.push_back(LF);
    linha_.clear();
    pos_ = 0;
    textoNaLinha_ = false;
    centroLinha_ = false;
  }

  void Bloco(Tag t, std::string_view dados) {
    if (textoNaLinha_) QuebrarLinha();
    std::string comando;
    if (p_.escPos) comando = t == Tag::Code128 ? ComandoCode128(p_, dados) : ComandoQrCode(p_, dados);
    if (comando.empty()) {
      // No such command in this model: the text itself, on a line of its own.
      for (std::size_t i = 0; i < dados.size();) Caractere(ProximoCodigo(dados, i));
      QuebrarLinha();
    } else {
      IniciarLinhaFisica();
      saida_ += linha_;
      saida_ += comando;
      linha_.clear();
      pos_ = 0;
    }
    aposBloco_ = true;
  }

  const PerfilModelo& p_;
  const bool tags_;
  const int colunas_;
  const bool cp850_;
  std::string saida_;
  std::string linha_;  // the physical line being built
  int pos_ = 0;        // columns it takes
  bool textoNaLinha_ = false;
  bool centroLinha_ = false;  // plain text: centre it with blanks
  bool negrito_ = false, expandido_ = false, centralizado_ = false;
  bool alinhamentoImpressora_ = false;  // the printer is centring
  bool aposBloco_ = false;
};

// One printer object of this process at a time per port.
struct Reservas {
  std::mutex mutex;
  std::condition_variable livre;
  std::set<std::string> ocupadas;
};
Reservas& ReservasPortas() {
  static Reservas r;
  return r;
}

void EscreverLinhaLog(const std::string& arquivo, std::string_view texto) {
  using namespace std::chrono;
  auto agora = system_clock::now();
  auto seg = floor<seconds>(agora);
  int ms = static_cast<int>(duration_cast<milliseconds>(agora - seg).count());
  std::time_t t = system_clock::to_time_t(seg);
  std::tm local{};
  localtime_r(&t, &local);
  char carimbo[64];
  std::snprintf(carimbo, sizeof carimbo, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms);
  std::string linha = carimbo;
  for (char c : texto) {
    if (c == '\r') linha += "\\r";
    else if (c == '\n') linha += "\\n";
    else linha.push_back(c);
  }
  linha += "\r\n";
  const Descritor fd(::open(arquivo.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640));
  if (fd.Aberto()) EscreverTudo(fd.get(), linha);
}

}  // namespace

// -------------------------------------------------------------------------------------------------
ModeloImpressora ModeloDeNumero(int numero) {
  if (numero < 0 || numero > 13) throw Erro("Modelo de impressora inválido: " + std::to_string(numero));
  return static_cast<ModeloImpressora>(numero);
}

const char* NomeStatus(StatusImpressora status) {
  static constexpr const char* nomes[kQuantidadeStatus] = {
      "stErro",       "stApenasEscrita", "stPoucoPapel", "stSemPapel", "stGavetaAberta",
      "stImprimindo", "stOffLine",       "stTampaAberta", "stErroLeitura", "stSlip",
      "stMICR",       "stAguardandoSlip", "stTOF",       "stBOF",
  };
  int i = static_cast<int>(status);
  return i >= 0 && i < kQuantidadeStatus ? nomes[i] : "";
}

std::vector<StatusImpressora> ConjuntoStatus::Itens() const {
  std::vector<StatusImpressora> r;
  for (int i = 0; i < kQuantidadeStatus; ++i)
    if (bits_ & (1u << i)) r.push_back(static_cast<StatusImpressora>(i));
  return r;
}

// Profiles. The ESC/POS clones (Vox, Diebold, ZJiang, GPrinter, Datecs, Sunmi) follow Epson's
// command set and keep their logos as NV bit images (FS p); Epson and Epson P2 (Elgin) use the
// NV graphics of GS ( L. Bematech and Daruma keep code page 850 as their factory default, so no
// page is selected for them; Star takes page 858 (850 with the euro sign).
PerfilModelo PerfilDoModelo(ModeloImpressora modelo) {
  PerfilModelo p;
  auto epson = [&p](const char* nome) {
    p.nome = nome;
    p.inicializar = Bytes({ESC, '@'});
    p.paginaCodigo = Bytes({ESC, 't', 2});
    p.negritoLiga = Bytes({ESC, 'E', 1});
    p.negritoDesliga = Bytes({ESC, 'E', 0});
    p.expandidoLiga = Bytes({GS, '!', 0x10});
    p.expandidoDesliga = Bytes({GS, '!', 0x00});
    p.centralizar = Bytes({ESC, 'a', 1});
    p.alinharEsquerda = Bytes({ESC, 'a', 0});
    p.corteTotal = Bytes({GS, 'V', 0});
    p.corteParcial = Bytes({GS, 'V', 1});
    p.avancarLinhas = Bytes({ESC, 'd'});
    p.espacoLinhas = Bytes({ESC, '3'});
    p.espacoPadrao = Bytes({ESC, '2'});
    p.code128 = PerfilModelo::Code128::EpsonGsK;
    p.qrcode = PerfilModelo::QrCode::EpsonGsK;
    p.logo = PerfilModelo::Logo::FsP;
    p.status = PerfilModelo::Status::DleEot;
  };
  switch (modelo) {
    case ModeloImpressora::Texto:
      p.nome = "Texto";
      p.escPos = false;
      break;
    case ModeloImpressora::EpsonEscPos:
      epson("EscPosEpson");
      p.logo = PerfilModelo::Logo::EpsonGsL;
      break;
    case ModeloImpressora::EpsonP2:
      epson("EscEpsonP2");
      p.logo = PerfilModelo::Logo::EpsonGsL;
      break;
    case ModeloImpressora::Vox: epson("EscVox"); break;
    case ModeloImpressora::Diebold: epson("EscDiebold"); break;
    case ModeloImpressora::Personalizado: epson("EscPersonalizado"); break;
    case ModeloImpressora::ZJiang: epson("EscZJiang"); break;
    case ModeloImpressora::GPrinter: epson("EscGPrinter"); break;
    case ModeloImpressora::Datecs: epson("EscDatecs"); break;
    case ModeloImpressora::Sunmi: epson("EscSunmi"); break;
    case ModeloImpressora::Externo:
      epson("Externo");
      p.logo = PerfilModelo::Logo::EpsonGsL;
      break;
    case ModeloImpressora::Bematech:
      p.nome = "EscBematech";
      p.inicializar = Bytes({ESC, '@'});
      p.negritoLiga = Bytes({ESC, 'E'});
      p.negritoDesliga = Bytes({ESC, 'F'});
      p.expandidoLiga = Bytes({ESC, 'W', 1});
      p.expandidoDesliga = Bytes({ESC, 'W', 0});
      p.centralizar = Bytes({ESC, 'a', 1});
      p.alinharEsquerda = Bytes({ESC, 'a', 0});
      p.corteTotal = Bytes({ESC, 'w'});
      p.corteParcial = Bytes({ESC, 'm'});
      p.espacoLinhas = Bytes({ESC, '3'});
      p.espacoPadrao = Bytes({ESC, '2'});
      p.code128 = PerfilModelo::Code128::EpsonGsK;
      p.qrcode = PerfilModelo::QrCode::BematechGsKQ;
      p.logo = PerfilModelo::Logo::FsP;
      break;
    case ModeloImpressora::Daruma:
      p.nome = "EscDaruma";
      p.inicializar = Bytes({ESC, '@'});
      p.negritoLiga = Bytes({ESC, 'E'});
      p.negritoDesliga = Bytes({ESC, 'F'});
      p.expandidoLiga = Bytes({ESC, 'W', 1});
      p.expandidoDesliga = Bytes({ESC, 'W', 0});
      p.centralizar = Bytes({ESC, 'j', 1});
      p.alinharEsquerda = Bytes({ESC, 'j', 0});
      p.corteTotal = Bytes({ESC, 'm'});
      p.corteParcial = Bytes({ESC, 'm'});
      p.espacoLinhas = Bytes({ESC, '3'});
      p.espacoPadrao = Bytes({ESC, '2'});
      p.code128 = PerfilModelo::Code128::DarumaEscB;
      break;
    case ModeloImpressora::Star:
      p.nome = "EscPosStar";
      p.inicializar = Bytes({ESC, '@'});
      p.paginaCodigo = Bytes({ESC, GS, 't', 4});
      p.negritoLiga = Bytes({ESC, 'E'});
      p.negritoDesliga = Bytes({ESC, 'F'});
      p.expandidoLiga = Bytes({ESC, 'W', 1});
      p.expandidoDesliga = Bytes({ESC, 'W', 0});
      p.centralizar = Bytes({ESC, GS, 'a', 1});
      p.alinharEsquerda = Bytes({ESC, GS, 'a', 0});
      p.corteTotal = Bytes({ESC, 'd', 0});
      p.corteParcial = Bytes({ESC, 'd', 1});
      p.avancarLinhas = Bytes({ESC, 'a'});
      p.code128 = PerfilModelo::Code128::StarEscB;
      p.qrcode = PerfilModelo::QrCode::StarEscGsY;
      p.logo = PerfilModelo::Logo::StarEscFsP;
      break;
  }
  return p;
}

// -------------------------------------------------------------------------------------------------
TImpressoraPos::TImpressoraPos() = default;

TImpressoraPos::TImpressoraPos(ConfiguracaoImpressora configuracao) : config_(std::move(configuracao)) {}

TImpressoraPos::~TImpressoraPos() { Desativar(); }

void TImpressoraPos::DefinirPerfil(const PerfilModelo& perfil) { perfilProprio_ = std::make_unique<PerfilModelo>(perfil); }

PerfilModelo TImpressoraPos::Perfil() const {
  if (perfilProprio_) return *perfilProprio_;
  int n = static_cast<int>(config_.modelo);
  return PerfilDoModelo(n >= 0 && n <= 13 ? config_.modelo : ModeloImpressora::Texto);
}

void TImpressoraPos::DefinirTransporte(std::unique_ptr<ITransporteImpressora> transporte) {
  transporteInjetado_ = std::move(transporte);
}

void TImpressoraPos::DefinirConfiguracaoTransportes(const ConfiguracaoTransportes& cfg) {
  cfgTransportes_ = std::make_unique<ConfiguracaoTransportes>(cfg);
}

void TImpressoraPos::DefinirRegistrador(std::function<void(std::string_view)> registrador) {
  registrador_ = std::move(registrador);
}

void TImpressoraPos::Registrar(std::string_view linha) {
  std::string texto = "TImpressoraPos ";
  texto.append(linha);
  if (registrador_) {
    registrador_(texto);
  } else if (!config_.arquivoLog.empty()) {
    EscreverLinhaLog(config_.arquivoLog, texto);
  }
}

std::string TImpressoraPos::Porta() const { return NormalizarPorta(config_.porta); }

int TImpressoraPos::Colunas() const {
  return config_.colunasFonteNormal > 0 ? config_.colunasFonteNormal : Perfil().colunasPadrao;
}

void TImpressoraPos::Ativar() {
  if (ativo_) return;
  ModeloDeNumero(static_cast<int>(config_.modelo));
  const ConfiguracaoTransportes cfg = cfgTransportes_ ? *cfgTransportes_ : ConfiguracaoTransportesAtual();
  const std::string porta = Porta();
  try {
    if (transporteInjetado_) {
      transporte_ = std::move(transporteInjetado_);
      usaInjetado_ = true;
    } else if (!usaInjetado_) {
      transporte_ = CriarTransporte(porta, config_.velocidade, cfg);
    }
  } catch (const Erro& e) {
    Registrar(std::string("Ativar ") + porta + " Erro: " + e.what());
    throw;
  }

  const std::string chave = transporte_->Chave();
  if (!chave.empty()) {
    Reservas& r = ReservasPortas();
    std::unique_lock<std::mutex> l(r.mutex);
    if (!r.livre.wait_for(l, std::chrono::milliseconds(std::max(0, cfg.esperaPortaMs)),
                          [&] { return r.ocupadas.count(chave) == 0; })) {
      l.unlock();
      Registrar("Ativar " + porta + " Erro: porta ocupada");
      throw Erro("A porta " + porta + " está em uso por outra impressão");
    }
    r.ocupadas.insert(chave);
    portaReservada_ = chave;
  }
  try {
    if (config_.controlePorta)
      transporte_->Verificar();
    else
      transporte_->Abrir();
  } catch (const Erro& e) {
    transporte_->Fechar();
    Registrar("Ativar " + porta + " Erro: " + e.what());
    if (!portaReservada_.empty()) {
      Reservas& r = ReservasPortas();
      std::lock_guard<std::mutex> l(r.mutex);
      r.ocupadas.erase(portaReservada_);
      portaReservada_.clear();
      r.livre.notify_all();
    }
    throw;
  }
  ativo_ = true;
  inicializado_ = false;
  Registrar("Ativar " + porta + " modelo " + Perfil().nome);
}

void TImpressoraPos::Desativar() {
  if (!ativo_) return;
  ativo_ = false;
  if (transporte_ && transporte_->Aberto()) {
    try {
      transporte_->Finalizar();
    } catch (const std::exception& e) {
      Registrar(std::string("Desativar Erro: ") + e.what());
    }
    transporte_->Fechar();
  }
  if (!portaReservada_.empty()) {
    Reservas& r = ReservasPortas();
    std::lock_guard<std::mutex> l(r.mutex);
    r.ocupadas.erase(portaReservada_);
    portaReservada_.clear();
    r.livre.notify_all();
  }
  Registrar("Desativar " + Porta());
}

void TImpressoraPos::ExigirAtivo(const char* operacao) const {
  if (!ativo_) throw Erro(std::string("Impressora não ativada (") + operacao + ")");
}

// With port control the port is open only around each call's writes.
void TImpressoraPos::Enviar(std::string_view bytes) {
  ExigirAtivo("Imprimir");
  std::string dados;
  if (!inicializado_) dados = ComandoInicializar();
  dados.append(bytes);
  if (dados.empty()) return;
  std::vector<std::string_view> partes;
  std::string_view resto = dados;
  if (config_.linhasBuffer > 0) {
    // Chunks of at most `linhasBuffer` lines (the first one carries the initialisation).
    int linhas = 0;
    std::size_t inicio = 0;
    for (std::size_t i = 0; i < resto.size(); ++i) {
      if (resto[i] == LF && ++linhas == config_.linhasBuffer) {
        partes.push_back(resto.substr(inicio, i + 1 - inicio));
        inicio = i + 1;
        linhas = 0;
      }
    }
    if (inicio < resto.size()) partes.push_back(resto.substr(inicio));
  } else {
    partes.push_back(resto);
  }
  try {
    if (config_.controlePorta) transporte_->Abrir();
    for (std::string_view parte : partes) transporte_->Escrever(parte);
    if (config_.controlePorta) transporte_->Finalizar();
  } catch (const Erro& e) {
    if (config_.controlePorta) transporte_->Fechar();
    Registrar(std::string("Imprimir Erro: ") + e.what());
    throw;
  }
  inicializado_ = true;
}

void TImpressoraPos::Imprimir(std::string_view texto) { Enviar(Converter(texto)); }

void TImpressoraPos::Imprimir(const std::vector<std::string>& linhas) {
  std::string texto;
  for (const auto& l : linhas) {
    texto += l;
    texto.push_back('\n');
  }
  Imprimir(std::string_view(texto));
}

void TImpressoraPos::ImprimirBytes(std::string_view bytes) {
  ExigirAtivo("ImprimirBytes");
  // Raw commands go as given, initialisation included only when the caller sends it.
  bool ja = inicializado_;
  inicializado_ = true;
  try {
    Enviar(bytes);
  } catch (...) {
    inicializado_ = ja;
    throw;
  }
  inicializado_ = ja;
}

void TImpressoraPos::Imprimir(const std::vector<std::uint8_t>& bytes) {
  ImprimirBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void TImpressoraPos::Inicializar() {
  ExigirAtivo("Inicializar");
  inicializado_ = false;
  Enviar({});
}

void TImpressoraPos::PularLinhas(int quantidade) {
  if (quantidade <= 0) return;
  PerfilModelo p = Perfil();
  std::string bytes;
  while (quantidade > 0) {
    int n = std::min(quantidade, 255);
    if (p.avancarLinhas.empty())
      bytes.append(static_cast<std::size_t>(n), LF);
    else
      bytes += p.avancarLinhas + Byte(n);
    quantidade -= n;
  }
  Enviar(bytes);
}

std::string TImpressoraPos::ComandoCorte(bool parcial) const {
  PerfilModelo p = Perfil();
  std::string r;
  for (int resta = config_.linhasEntreCupons; resta > 0;) {
    int n = std::min(resta, 255);
    if (p.avancarLinhas.empty())
      r.append(static_cast<std::size_t>(n), LF);
    else
      r += p.avancarLinhas + Byte(n);
    resta -= n;
  }
  if (config_.cortaPapel) r += parcial && !p.corteParcial.empty() ? p.corteParcial : p.corteTotal;
  return r;
}

void TImpressoraPos::CortarPapel(bool parcial) { Enviar(ComandoCorte(parcial)); }

std::string TImpressoraPos::ComandoInicializar() const {
  PerfilModelo p = Perfil();
  if (!p.escPos) return {};
  std::string r = p.inicializar + p.paginaCodigo;
  if (config_.espacoEntreLinhas > 0 && !p.espacoLinhas.empty())
    r += p.espacoLinhas + Byte(config_.espacoEntreLinhas);
  else
    r += p.espacoPadrao;
  return r;
}

std::string TImpressoraPos::ComandoLogo() const {
  if (!config_.imprimirLogo) return {};
  PerfilModelo p = Perfil();
  const int k1 = config_.logoKeyCode1, k2 = config_.logoKeyCode2;
  switch (p.logo) {
    case PerfilModelo::Logo::EpsonGsL:
      return Bytes({GS, '(', 'L', 6, 0, 48, 69, std::clamp(k1, 0, 255), std::clamp(k2, 0, 255), 1, 1});
    case PerfilModelo::Logo::FsP:
      return Bytes({FS, 'p', std::clamp(k1, 0, 255), std::clamp(k2, 0, 255)});
    case PerfilModelo::Logo::StarEscFsP:
      return Bytes({ESC, FS, 'p', std::clamp(k1, 0, 255), std::clamp(k2, 0, 255)});
    case PerfilModelo::Logo::Nenhum:
      break;
  }
  return {};
}

bool TImpressoraPos::ImprimirLogo() {
  ExigirAtivo("ImprimirLogo");
  std::string c = ComandoLogo();
  if (c.empty()) return false;
  Enviar(c);
  return true;
}

std::string TImpressoraPos::Converter(std::string_view texto) const {
  PerfilModelo p = Perfil();
  return Conversor(p, config_.traduzirTags, Colunas()).Converter(texto);
}

ConjuntoStatus TImpressoraPos::LerStatus() {
  ExigirAtivo("LerStatus");
  ConjuntoStatus st;
  PerfilModelo p = Perfil();
  if (!transporte_->Bidirecional()) {
    st.Incluir(StatusImpressora::stApenasEscrita);
    return st;
  }
  if (p.status != PerfilModelo::Status::DleEot) return st;
  const ConfiguracaoTransportes cfg = cfgTransportes_ ? *cfgTransportes_ : ConfiguracaoTransportesAtual();
  // Every answer of DLE EOT has bits 1 and 4 set and bits 0 and 7 clear.
  auto perguntar = [&](int n, int& resposta) {
    transporte_->Escrever(Bytes({DLE, EOT, n}));
    std::string r = transporte_->Ler(1, cfg.tempoLeituraMs);
    if (r.size() != 1 || (static_cast<unsigned char>(r[0]) & 0x93) != 0x12) return false;
    resposta = static_cast<unsigned char>(r[0]);
    return true;
  };
  try {
    if (config_.controlePorta) transporte_->Abrir();
    transporte_->Ler(64, 0);  // an old answer must not pass for this one
    int impressora = 0, offline = 0, papel = 0;
    bool ok = perguntar(1, impressora) && perguntar(2, offline) && perguntar(4, papel);
    if (config_.controlePorta) transporte_->Fechar();
    if (!ok) {
      st.Incluir(StatusImpressora::stErroLeitura);
      Registrar("LerStatus " + Porta() + " sem resposta");
      return st;
    }
    if (impressora & 0x08) st.Incluir(StatusImpressora::stOffLine);
    if (impressora & 0x04) st.Incluir(StatusImpressora::stGavetaAberta);
    if (offline & 0x04) st.Incluir(StatusImpressora::stTampaAberta);
    if (offline & 0x20) st.Incluir(StatusImpressora::stSemPapel);
    if (offline & 0x40) st.Incluir(StatusImpressora::stErro);
    if (papel & 0x0C) st.Incluir(StatusImpressora::stPoucoPapel);
    if (papel & 0x60) st.Incluir(StatusImpressora::stSemPapel);
  } catch (const Erro& e) {
    if (config_.controlePorta) transporte_->Fechar();
    Registrar(std::string("LerStatus Erro: ") + e.what());
    st.Incluir(StatusImpressora::stErroLeitura);
  }
  return st;
}

}  // namespace vorzo::plataforma
