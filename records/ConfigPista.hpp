#pragma once
// The settings of a point of sale (POS): the key/value rows of table configpista, which the
// maker's POS program maintains and the server only reads. One query turns a POS's rows into a
// column package {"CAM":[keys],"DAD":[values]} that the entity loader maps by property name.
//
// TConfigPistaPDV has one property per key of the general groups (the table in
// config_pista_chaves.inc) and typed properties that the keys' setters derive; TConfigPistaNaoFiscal
// has the keys of the non-fiscal receipt printer and builds the printer device from them.
// TConfigPistaNfce and TConfigPistaSat have the keys of the fiscal groups NFCE and SAT
// (config_pista_nfce_chaves.inc, config_pista_sat_chaves.inc) and the Booleans derived from them.
//
// Both are read fresh for every use: a change in configpista takes effect at the next operation.
// Several keys hold secrets (passwords, tokens, access keys, the certificate's password, the CSC,
// the SAT activation code and signature key); their
// properties are flagged secret, so no log line or load failure shows their values. Never log the
// entities' JSON whole.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/Entidade.hpp"
#include "framework/GenericDAO.hpp"

namespace vorzo {

namespace plataforma {
class TImpressoraPos;
}

// The member types the key table names.
namespace config_pista {
using Texto = std::string;
using Inteiro = int32_t;
using Real = double;
using Booleano = bool;
}  // namespace config_pista

class TConfigPistaPDV : public TEntidade<TConfigPistaPDV> {
 public:
#define VORZO_CHAVE(nome, tipo, segredo) config_pista::tipo nome{};
#define VORZO_DERIVADA(chave, regra, tipo, nome) config_pista::tipo nome{};
#define VORZO_LIVRE(tipo, nome) config_pista::tipo nome{};
#include "records/config_pista_chaves.inc"

  static TDescricaoEntidade Descrever();

  // The settings loaded from a column package, after the creation defaults
  // (PermiteVenderCartao, PermiteVenderDinheiro, DestacaAcrescimoPrecoEspecial and
  // DestacaDescontoPrecoEspecial true, PAY_PERMITE_PAGAMENTO_PARCIAL "SIM"). An integer key whose
  // text is not a number is logged and read as 0 instead of failing the whole load.
  static TConfigPistaPDV create(std::string_view pacote = {});

  // A special price differs from the product's and the settings ask to show that difference.
  bool DestacarDescontoAcrescimo(double precoProduto, double precoEspecial) const;
  // The trimmed text is exactly "SIM".
  static bool ChaveHabilitada(std::string_view texto);
};

class TConfigPistaNaoFiscal : public TEntidade<TConfigPistaNaoFiscal> {
 public:
  int32_t PDV = 0;
  std::string NAO_FISCAL_MODELO;               // printer brand
  std::string NAO_FISCAL_CAMINHO;              // port or printer name
  std::string NAO_FICAL_VELOCIDADE_PORTA;      // baud rate
  std::string NAO_FISCAL_CORTA_PAPEL;
  std::string NAO_FISCAL_LINHA_ENTRE_CUPONS;
  std::string NAO_FISCAL_LINHA_BUFFER;
  std::string NAO_FISCAL_ESPACO_ENTRE_LINHAS;
  std::string NAO_FISCAL_COLUNAS_FONTE_NORMAL;
  std::string NAO_FISCAL_IMPRIMIR_LOGO;
  std::string NAO_FISCAL_USA_GAVETA;
  std::string IMPRIME_DATA_HORA_REL_GERENCIAL;
  std::string SAT_CONTINGENCIA;

  static TDescricaoEntidade Descrever();
  // Loaded from a column package; an integer key that is not a number is logged and read as 0.
  static TConfigPistaNaoFiscal create(std::string_view pacote = {});

  // A new receipt-printer device set up from these keys, not yet active. The port text is used
  // as it stands when it names a device kind, else as "RAW:" + text (a printer by name); the
  // device's log lines go to the program's log.
  std::unique_ptr<plataforma::TImpressoraPos> getDevice() const;
};

// The NFC-e settings of a POS. A Boolean is set when its key's value is exactly "SIM"; only
// nfceDetalharPagammentoCartaoTransferencia and nfceEnviaPagamentoIntegrado trim the value first.
class TConfigPistaNfce : public TEntidade<TConfigPistaNfce> {
 public:
#define VORZO_CHAVE(nome, tipo, segredo) config_pista::tipo nome{};
#define VORZO_DERIVADA(chave, regra, tipo, nome) config_pista::tipo nome{};
#define VORZO_LIVRE(tipo, nome) config_pista::tipo nome{};
#include "records/config_pista_nfce_chaves.inc"

  static TDescricaoEntidade Descrever();
  // Loaded from a column package; an integer property that is not a number is logged and read as 0.
  static TConfigPistaNfce create(std::string_view pacote = {});
};

// The SAT settings of a POS; usaSat is set when SAT_USA_SAT is exactly "SIM".
class TConfigPistaSat : public TEntidade<TConfigPistaSat> {
 public:
#define VORZO_CHAVE(nome, tipo, segredo) config_pista::tipo nome{};
#define VORZO_DERIVADA(chave, regra, tipo, nome) config_pista::tipo nome{};
#define VORZO_LIVRE(tipo, nome) config_pista::tipo nome{};
#include "records/config_pista_sat_chaves.inc"

  static TDescricaoEntidade Descrever();
  // Loaded from a column package; an integer property that is not a number is logged and read as 0.
  // The package of no rows ({"CAM":null,"DAD":null}) gives an empty object.
  static TConfigPistaSat create(std::string_view pacote = {});
};

class TConfigPistaPDVDao : public TGenericDAO<TConfigPistaPDV> {
 public:
  using TGenericDAO::TGenericDAO;
  // The key read stays callable beside the settings read of a POS.
  using TGenericDAO::Read;

  // The settings of the general groups of the POS whose code (PDV.IDQ) is given; a POS without
  // such rows gives an object without the creation defaults (everything empty, 0 or false).
  TConfigPistaPDV Read(int32_t pdv_cd_pdv);
  // The same for the POS with that reference (PDV.CODPDV).
  TConfigPistaPDV readReferencia(std::string_view referencia);
  // The codpdv of the first POS (by codpdv) whose TEMPO_ABASTECIMENTO_AUTOMATICO is set and not
  // "0"; empty when there is none.
  std::string BuscaCodigoPdvBaixaAutomatica();
};

class TConfigPistaNaoFiscalDao : public TGenericDAO<TConfigPistaNaoFiscal> {
 public:
  using TGenericDAO::TGenericDAO;
  using TGenericDAO::Read;

  // The POS this server acts for: key PDV of Pdv.ini, padded with "0" to 3 characters.
  TConfigPistaNaoFiscal Read();
  // The POS of that code (PDV.IDQ).
  TConfigPistaNaoFiscal Read(int32_t pdv_cd_pdv);
  // The rows of groups NAO_FISCAL and ECF whose codpdv is the reference; none gives an empty
  // object.
  TConfigPistaNaoFiscal Read(std::string_view referencia);
  TConfigPistaNaoFiscal Read(const char* referencia) { return Read(std::string_view(referencia)); }
};

class TConfigPistaNfceDao : public TGenericDAO<TConfigPistaNfce> {
 public:
  using TGenericDAO::TGenericDAO;
  using TGenericDAO::Read;

  // The rows of group NFCE of the POS whose code (PDV.IDQ) is given, a blank or null value taking
  // the key's default; a POS without such rows gives an empty object.
  TConfigPistaNfce Read(int32_t pdv_cd_pdv);
  // NFCE_CSC_DESC of that POS as stored (no default); empty when there is none. A secret: never
  // log it.
  std::string getCSC(int32_t pdv_cd_pdv);
};

class TConfigPistaSatDao : public TGenericDAO<TConfigPistaSat> {
 public:
  using TGenericDAO::TGenericDAO;
  using TGenericDAO::Read;

  // The rows of group SAT of that POS (PDV.IDQ), as the NFC-e reader reads its group; none gives
  // an empty object.
  TConfigPistaSat Read(int32_t pdv_cd_pdv);
  // SAT_CHAVE_AC of that POS as stored; empty when there is none. A secret: never log it.
  std::string getChaveAc(int32_t pdv_cd_pdv);
};

}  // namespace vorzo
