#pragma once
// The receipt printer (non-fiscal printer) of a point of sale: turns text with the receipt markup
// tags into the commands of the printer's model and sends them through the transport that the
// port text names (see TransportesImpressora.hpp).
//
// Markup tags understood when `traduzirTags` is on (other "<...>" texts print as written):
//   <e>...</e>              expanded (double-width) letters; each takes two columns
//   <n>...</n>              bold
//   <ce>...</ce>            centred lines
//   <code128>...</code128>  the text as a Code 128 barcode, on a line of its own
//   <qrcode>...</qrcode>    the text as a QR code (error correction M), on a line of its own
// With the tags off they print as plain text.
//
// Text is UTF-8. ESC/POS models receive code page 850 (every Portuguese letter is in it; the
// page is selected at initialisation); the plain-text model receives ASCII with the accents taken
// off, since nothing is known about its character set. Characters the page lacks print as '?'.
// Control characters in the text are dropped (a customer name cannot carry printer commands);
// raw commands go through ImprimirBytes.
//
// A printer object is used by one thread at a time. The turns on the ports are process-wide, under
// one lock, so that printer objects on other threads wait in Ativar for a port that one of them
// holds.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TransportesImpressora.hpp"

namespace vorzo::plataforma {

// The model numbers are the ones stored in the settings (0..13).
enum class ModeloImpressora : int {
  Texto = 0,
  EpsonEscPos = 1,
  Bematech = 2,
  Daruma = 3,
  Vox = 4,
  Diebold = 5,
  EpsonP2 = 6,
  Personalizado = 7,
  Star = 8,
  ZJiang = 9,
  GPrinter = 10,
  Datecs = 11,
  Sunmi = 12,
  Externo = 13,
};
// Throws vorzo::Erro for a number outside 0..13.
ModeloImpressora ModeloDeNumero(int numero);

// The printer's status flags, by bit from 0.
enum class StatusImpressora : int {
  stErro = 0,
  stApenasEscrita,
  stPoucoPapel,
  stSemPapel,
  stGavetaAberta,
  stImprimindo,
  stOffLine,
  stTampaAberta,
  stErroLeitura,
  stSlip,
  stMICR,
  stAguardandoSlip,
  stTOF,
  stBOF,
};
constexpr int kQuantidadeStatus = 14;
// "stSemPapel" and so on.
const char* NomeStatus(StatusImpressora status);

class ConjuntoStatus {
 public:
  void Incluir(StatusImpressora s) { bits_ |= Bit(s); }
  bool Contem(StatusImpressora s) const { return (bits_ & Bit(s)) != 0; }
  bool Vazio() const { return bits_ == 0; }
  std::uint32_t Bits() const { return bits_; }
  // The flags that are set, in bit order.
  std::vector<StatusImpressora> Itens() const;
  bool operator==(const ConjuntoStatus&) const = default;

 private:
  static std::uint32_t Bit(StatusImpressora s) { return 1u << static_cast<int>(s); }
  std::uint32_t bits_ = 0;
};

// The commands one model uses. Texts hold raw bytes.
struct PerfilModelo {
  enum class Code128 { Nenhum, EpsonGsK, DarumaEscB, StarEscB };
  enum class QrCode { Nenhum, EpsonGsK, BematechGsKQ, StarEscGsY };
  enum class Logo { Nenhum, EpsonGsL, FsP, StarEscFsP };
  enum class Status { Nenhum, DleEot };

  std::string nome;
  bool escPos = true;           // false: plain text, layout done with blanks
  std::string inicializar;      // sent before the first bytes after Ativar
  std::string paginaCodigo;     // selects code page 850
  std::string negritoLiga, negritoDesliga;
  std::string expandidoLiga, expandidoDesliga;
  std::string centralizar, alinharEsquerda;
  std::string corteTotal, corteParcial;
  std::string avancarLinhas;    // followed by one byte: the count; empty: that many line feeds
  std::string espacoLinhas;     // followed by one byte: the spacing in dots
  std::string espacoPadrao;     // back to the printer's own spacing
  Code128 code128 = Code128::Nenhum;
  QrCode qrcode = QrCode::Nenhum;
  Logo logo = Logo::Nenhum;
  Status status = Status::Nenhum;
  int colunasPadrao = 48;
};
// The built-in profile of a model (Externo starts as the Epson one; replace it with DefinirPerfil).
PerfilModelo PerfilDoModelo(ModeloImpressora modelo);

struct ConfiguracaoImpressora {
  ModeloImpressora modelo = ModeloImpressora::Texto;
  std::string porta;              // see TransportesImpressora.hpp
  int velocidade = 9600;          // serial baud rate
  bool traduzirTags = true;       // false: tags print as text
  bool cortaPapel = true;         // CortarPapel sends the cut command
  int linhasEntreCupons = 0;      // lines fed before a cut
  int linhasBuffer = 0;           // lines sent per write (0: a whole Imprimir in one write)
  int espacoEntreLinhas = 0;      // dots; 0: the printer's own spacing
  int colunasFonteNormal = 0;     // 0: the model's default (48)
  bool imprimirLogo = false;      // ImprimirLogo prints only when on
  int logoKeyCode1 = 32, logoKeyCode2 = 32;
  bool controlePorta = false;     // on: the port is open only while bytes are sent
  std::string arquivoLog;         // the device's log lines are appended here (empty: none)
};

class TImpressoraPos {
 public:
  TImpressoraPos();
  explicit TImpressoraPos(ConfiguracaoImpressora configuracao);
  ~TImpressoraPos();  // Desativar
  TImpressoraPos(const TImpressoraPos&) = delete;
  TImpressoraPos& operator=(const TImpressoraPos&) = delete;

  // Settings take effect at the next Ativar (text conversion uses them at once).
  ConfiguracaoImpressora& Config() { return config_; }
  const ConfiguracaoImpressora& Config() const { return config_; }
  // Replaces the commands of the configured model (the external model's, above all).
  void DefinirPerfil(const PerfilModelo& perfil);
  PerfilModelo Perfil() const;

  // Uses this transport instead of one built from the port text (tests, callers' fakes).
  void DefinirTransporte(std::unique_ptr<ITransporteImpressora> transporte);
  // Replaces the transport settings of the process for this printer.
  void DefinirConfiguracaoTransportes(const ConfiguracaoTransportes& cfg);
  // Log lines go here instead of `arquivoLog` (e.g. into the program's own log writer).
  void DefinirRegistrador(std::function<void(std::string_view)> registrador);

  // Opens the port (with port control on, only checks that it can be opened) and takes this
  // process's turn on it, waiting for another printer object that holds the same port. Throws
  // vorzo::Erro with the reason when the port cannot be used.
  void Ativar();
  // Closes the port and gives up the turn. Never throws.
  void Desativar();
  bool Ativo() const { return ativo_; }
  // The port that Ativar uses: the configured text, or "RAW:" + it when it names no device kind.
  std::string Porta() const;

  // Columns of the normal font (the model's default when the setting is 0) and of expanded text.
  int Colunas() const;
  int ColunasExpandido() const { return Colunas() / 2; }

  // Prints the text: line ends (LF or CR LF) end lines, each line ends with a line feed, lines
  // longer than the columns continue on the next line, tags as above. Modes switched on by tags
  // are switched off at the end of the call. Throws vorzo::Erro when not active or the port fails.
  void Imprimir(std::string_view texto);
  void Imprimir(const std::vector<std::string>& linhas);
  // Sends bytes exactly as given.
  void ImprimirBytes(std::string_view bytes);
  void Imprimir(const std::vector<std::uint8_t>& bytes);
  // Feeds `linhasEntreCupons` lines, then cuts when `cortaPapel` is on.
  void CortarPapel(bool parcial = false);
  // Feeds lines.
  void PularLinhas(int quantidade);
  // Prints the logo stored in the printer under the key codes, when `imprimirLogo` is on and the
  // model has a logo command. Returns whether it was sent.
  bool ImprimirLogo();
  // Sends the initialisation (reset, code page, line spacing) now; done on its own before the
  // first bytes after each Ativar.
  void Inicializar();

  // Reads the status flags. A printer that can answer is asked (ESC/POS DLE EOT); one that does
  // not answer gives stErroLeitura; a port that cannot answer (file, queue) gives
  // stApenasEscrita; a model without a status query gives an empty set. Needs Ativar.
  ConjuntoStatus LerStatus();

  // The bytes Imprimir would send for this text, without sending them (no initialisation).
  std::string Converter(std::string_view texto) const;
  // The bytes of CortarPapel, of the initialisation, and of ImprimirLogo (empty when it would
  // print nothing).
  std::string ComandoCorte(bool parcial = false) const;
  std::string ComandoInicializar() const;
  std::string ComandoLogo() const;

 private:
  void Registrar(std::string_view linha);
  void Enviar(std::string_view bytes);
  void GarantirInicializado();
  void ExigirAtivo(const char* operacao) const;

  ConfiguracaoImpressora config_;
  std::unique_ptr<PerfilModelo> perfilProprio_;
  std::unique_ptr<ITransporteImpressora> transporteInjetado_;
  std::unique_ptr<ITransporteImpressora> transporte_;
  std::unique_ptr<ConfiguracaoTransportes> cfgTransportes_;
  std::function<void(std::string_view)> registrador_;
  std::string portaReservada_;
  bool usaInjetado_ = false;
  bool ativo_ = false;
  bool inicializado_ = false;
};

}  // namespace vorzo::plataforma
