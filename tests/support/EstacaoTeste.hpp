#pragma once
// A station for the tests of the sale road: the master records, the POS settings, the fuelings and
// the staged-sale tables on the test's own schema, with the fueling table's rules. One builder,
// shared by the tests of sale generation, the NFC-e and the sale operations.
//
//   company      POSTO ZELVANO LTDA, SP, CNPJ 11.222.333/0001-81, IE 110.042.490.114, city 3550308
//   POS          key 5, code "005", stock location 1; Pdv.ini names it (PDV=5)
//   settings     NFCE (NFCE_USA_NFCE "SIM", series "1", CSC id and CSC, environment "2"), SAT (off),
//                TEF (not SITEF), NAO_FISCAL on the file port "FILE:naofiscal.prn" in
//                PastaImpressao(), which the printers' transport settings name
//   shift        number 31 of POS "005", open, 16/12/2026, "1º TURNO"
//   employees    1 "0001" ANA (the seller), 2 "0002" BRUNO
//   customers    "00001" consumer (cash term "001"); "00002" TRANSPORTES ALFA (corporate name of 41
//                characters) with the note term "005" (due on the 25th after a movement day 1-15,
//                on the 10th of the next month after 16-31), the prepaid term "006" and the card
//                term "011"
//   products     10 "00010" GASOLINA COMUM (fuel, NCM 27101259, ANP 320102001), 20 "00020" AGUA
//                (shop, barcode 7891000100103), 30 "00030" COMBO (kit of 3 AGUA and 1 COPO),
//                21 "00021" COPO; stock 100 each at location 1; IBPT rows for 27101259 and 22011000
//   forecourt    nozzle "01" of tank 1 with GASOLINA; sealed open fuelings through Abastecimento()
//   acquirers    "010" credit VISA (paid 15 running days on), "020" debit VISA (1 day), "030"
//                credit ELO on scheduled bands (the 25th for days 1-15, the 10th for 16-31),
//                "001" the fallback (30 days)
//   terms        "001" DINHEIRO, "011" CARTÃO, "005" NOTAS with bands, "006" PRE
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "forecourt/Abastecimento.hpp"
#include "framework/Banco.hpp"
#include "sales/VendaMobile.hpp"
#include "platform/TransportesImpressora.hpp"
#include "support/TesteEntidades.hpp"

namespace vorzo::teste {

class ImpressoraTcpFalsa;
class SefazFalsa;

namespace estacao {
inline constexpr int32_t kPdv = 5;
inline constexpr const char* kCodPdv = "005";
inline constexpr int32_t kCaixa = 31;
inline constexpr int32_t kVendedor = 1;
inline constexpr const char* kConsumidor = "00001";
inline constexpr const char* kCliente = "00002";
inline constexpr int32_t kGasolina = 10;
inline constexpr int32_t kAgua = 20;
inline constexpr int32_t kCopo = 21;
inline constexpr int32_t kCombo = 30;
inline constexpr const char* kBico = "01";
inline constexpr const char* kCsc = "CSC-SEGREDO-0123456789";
inline constexpr const char* kCodigoAtivacao = "ATIVACAO-SEGREDO-42";
// The day of the fixture's movement (the open shift's date).
inline constexpr int kAno = 2026, kMes = 12, kDia = 16;
// The seal's integrity constant of the station (52 characters).
inline constexpr const char* kChaveIntegridade = "Hk4Tn8Wq2Zs6Lp0Xv3Mc7Rb1Yf5Dj9Gu2Ne6Qa0Ko4Ic8Ew3Ut7P";
// The POS settings file that names POS "005" (Conf/Pdv.ini under the station root).
inline constexpr const char* kPdvIni = "[CONFIGURA\xC7\xC3O]\r\nPDV=5\r\n";

struct ItemEncenado {
  int32_t produto;
  double quantidade;
  double unitario;
  int32_t abastecimento = 0;
  double desconto = 0;
  double acrescimo = 0;
};

struct PagamentoEncenado {
  int32_t tipo;
  double valor;
  std::string flTipo = "C";
  int32_t parcelas = 1;
  std::string nsu = "NSU-1";
  std::string nsuAutorizadora = "AUT-1";
};

// The local date of the station's day, at that time.
double Dia(int hora = 0, int minuto = 0, int segundo = 0);
// The station's tables, rows and POS settings on the connection's schema: what every TesteEstacao
// starts from, also for a station outside a test (benchmarks). The forecourt and sales entities
// must be registered; the process-wide parts (integrity constant, printer transports, Pdv.ini)
// are the caller's.
void PrepararBanco(TConexao& c);
// Sets (replaces) a key of POS "005" in a group.
void Configurar(TConexao& c, const std::string& grupo, const std::string& chave, const std::string& valor);
void RemoverConfiguracao(TConexao& c, const std::string& chave);
// An open fueling on the nozzle "01" (GASOLINA), not yet stored.
TAbastecimento NovoAbastecimento(double litros, double preco);

// The station as an issuer the fake tax authority accepts: the products' web references (the
// document's product codes), the company's certificate of the test PKI with its password and
// that CSRT, and the authority parameters of SP (homologation, synchronous) with the same CSRT.
void EmitenteDaSefazFalsa(TConexao& c, const std::string& csrt);

// The station's settings files that a service of the sale road reads under `raiz`/Conf: the
// technical responsible (with, for an issuer run in the test's own process, the authority's CA
// bundle and send deadline), the fake authority's addresses and a maker's cloud out of reach (the
// device report fails fast and is only logged).
void ArquivosServicoVendas(const std::filesystem::path& raiz, const SefazFalsa& sefaz);
// The service's own settings file for that station: the database, the token, the integrity
// constant, the authority's CA bundle and the send deadline.
std::string TextoIniServicoVendas(TParametrosConexao banco, const std::string& token, int prazoEnvio);

// The service of the sale road as the tests and the soak run it: a copy of the real executable
// under a name of its own ("<prefixo><pid>x<n>") in `bin`, with bin/Conf for its settings file (a
// restart ends every service process of the same file and user, so the shared build's executable
// would take parallel runs down with it). The copy's name.
std::string CopiarServicoVendas(const std::filesystem::path& bin, const std::string& prefixo);
// What that service sells with on top of PrepararBanco: the preset table, the registration
// overlay, the issuer of the fake authority with that CSRT, the station's files under `raiz`, the
// receipt printer on the loopback printer.
void PrepararServicoVendas(TConexao& c, const std::filesystem::path& raiz, const std::string& csrt,
                           const SefazFalsa& sefaz, const ImpressoraTcpFalsa& impressora);
// The status answers of a ready receipt printer (for the loopback printer).
std::map<int, unsigned char> ImpressoraPronta();
// Where the copy `nome` in `bin` reads its own settings (TextoIniServicoVendas): beside it, named
// after it.
std::filesystem::path ArquivoIniServicoVendas(const std::filesystem::path& bin, const std::string& nome);
// The service's environment: the station root, the schema (when there is one) and the station's
// time zone.
std::vector<std::string> AmbienteServicoVendas(const std::filesystem::path& raiz, const std::string& esquema);
// Serving on that loopback port.
std::vector<std::string> ArgumentosServicoVendas(int porta);

// Every row of the query, its columns joined by "|" (null as "null"), one line each.
std::string Linhas(TConexao& c, const std::string& sql);
// The SQL condition that the stored seal of the fueling row `abastecimento` (an alias of
// abastecimentos) matches the row as it stands.
std::string CondicaoSeloConfere(const std::string& abastecimento);
// The key and document of an NFC-e row whose document was never built.
inline constexpr const char* kNfceNaoEnviada = "NÃO ENVIADA";
// A rule of the station's database that rows break.
struct RegraViolada {
  std::string regra;
  std::string linhas;  // the rows that break it, as Linhas gives them
};
// What the database of a station holds after any run of sales from PrepararServicoVendas, however
// the run ended (a process killed, restarted, a send unanswered): every sale whole, nothing of a
// sale that did not commit, each sold fueling tied to its sale and sealed as stored, the stock
// moved by the committed sales' items only, each number of a series used once and none missing,
// each NFC-e row in a state the station resolves. The rules broken, with their rows.
std::vector<RegraViolada> RegrasVioladas(TConexao& c);

// The pump preset's forecourt: a CBC06 controller (IDENTFID2 over the network) at those loopback
// ports, nozzle "01" on it as code 0A (comma code 2E), the attendant 00007 CARLA with that tag and
// the preset sequence standing at 41 (the next preset is 42). The controller's key.
int32_t ConcentradorDoPreset(TConexao& c, int portaPrincipal, int portaAuxiliar, const std::string& tag);
// The identified preset (that id, by the attendant's tag or not, that value) as it reaches that
// controller on nozzle 0A: the frame the simulator is told to answer and checks for.
std::string QuadroPreset(const std::string& id, bool frentista, const std::string& valor);

}  // namespace estacao

class TesteEstacao : public TesteEntidadeComBanco {
 protected:
  void SetUp() override;
  void TearDown() override;

  void Sql(const std::string& sql) { Banco().Executar(sql); }
  // The first column of the first row as text; "null" for null or no row.
  std::string Campo(const std::string& sql);
  // Every row, its columns joined by "|" (null as "null"), one line each.
  std::string Linhas(const std::string& sql);
  // Sets (replaces) a key of POS "005" in a group.
  void Configurar(const std::string& grupo, const std::string& chave, const std::string& valor);
  void RemoverConfiguracao(const std::string& chave);
  // A sealed open fueling on the nozzle "01" (GASOLINA) with its amount cut to cents; its key.
  int32_t Abastecimento(double litros, double preco);
  // The same by the seller "0001", with that controller record number.
  int32_t AbastecimentoDoVendedor(double litros, double preco, int32_t registro = 0);
  // The folder of the non-fiscal printer's file port.
  std::filesystem::path PastaImpressao() const;
  // The stored seal of the fueling matches its row as it stands.
  bool SeloConfere(int32_t abastecimento);
  // A staged sale as the sale operations leave it before generation: seller, plate ABC1D23, km
  // 12345, the open shift, the fixture's day; its total the items' sum.
  TVendaMobile Encenar(const std::vector<estacao::ItemEncenado>& itens,
                       const std::vector<estacao::PagamentoEncenado>& pagamentos,
                       const std::string& cliente = estacao::kConsumidor, const std::string& prazo = "001");
  // The local date of the fixture's day, at that time.
  static double DiaDaEstacao(int hora = 0, int minuto = 0, int segundo = 0);

 private:
  plataforma::ConfiguracaoTransportes transportesAntes_;
  bool preparado_ = false;
};

}  // namespace vorzo::teste
