#include "records/ConfigPista.hpp"
#include "records/ConfigPistaConsulta.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/IniPista.hpp"
#include "framework/Aplicacao.hpp"
#include "records/Documentos.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"
#include "platform/ImpressoraPos.hpp"
#include "records/DispositivoImpressora.hpp"
#include "records/Pdv.hpp"

namespace vorzo {

namespace {

int32_t InteiroOu(std::string_view texto, int32_t padrao) {
  const auto v = LerInteiro(texto, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  return v ? static_cast<int32_t>(*v) : padrao;
}

// A number in the station's form (decimal comma); 0 for anything else.
double NumeroOuZero(std::string_view texto) {
  try {
    return TextoParaDouble(texto);
  } catch (const std::exception&) {
    return 0;
  }
}

int TamanhoCodigoCliente() { return AplicacaoGlobal && AplicacaoGlobal->UsaCodigoClienteNovo ? 6 : 5; }

std::string CodigoClientePadrao() { return TamanhoCodigoCliente() == 6 ? "000001" : "00001"; }

}  // namespace

// The rules that the key table names. A derivation gets the key's value as the loader stored it,
// the derived property and the object; an adjustment changes the key's stored value itself.
namespace regra {

// Shared by every settings class: the fiscal groups read their Booleans by the same two rules.
template <class E>
void SimAparado(const std::string& v, bool& d, E&) {
  d = Trim(v) == "SIM";
}
template <class E>
void SimExato(const std::string& v, bool& d, E&) {
  d = v == "SIM";
}
void SimOuVazio(const std::string& v, bool& d, TConfigPistaPDV&) {
  const std::string t = Trim(v);
  d = t == "SIM" || t.empty();
}
void ContemDinheiro(const std::string& v, bool& d, TConfigPistaPDV&) {
  d = v.find("DINHEIRO") != std::string::npos;
}
void ContemCartao(const std::string& v, bool& d, TConfigPistaPDV&) {
  d = v.find("CARTAO") != std::string::npos || v.find("CARTÃO") != std::string::npos ||
      v.find("TEF") != std::string::npos;
}
void NaoVazio(const std::string& v, bool& d, TConfigPistaPDV&) { d = !v.empty(); }
void BloqueioFidelidades(const std::string&, bool& d, TConfigPistaPDV& e) {
  const std::string t = Trim(e.PERMITE_FIDELIDADES_PRECO_ESPECIAL);
  d = !t.empty() && t != "SIM";
}
void ClienteOuPadrao(const std::string& v, std::string& d, TConfigPistaPDV&) {
  d = Trim(v).empty() ? CodigoClientePadrao() : ZerosEsquerdaFixo(v, TamanhoCodigoCliente());
}
template <class T>
void Mesmo(const T& v, T& d, TConfigPistaPDV&) {
  d = v;
}
void InteiroOuZero(const std::string& v, int32_t& d, TConfigPistaPDV&) { d = InteiroOu(v, 0); }
void InteiroNaoNegativo(const std::string& v, int32_t& d, TConfigPistaPDV&) { d = std::max(InteiroOu(v, 0), 0); }
void CasasDecimais(const std::string& v, int32_t& d, TConfigPistaPDV&) {
  d = std::clamp(InteiroOu(v, 3), 2, 3);
}
void RealSemFracao(const std::string& v, int32_t& d, TConfigPistaPDV&) {
  const double r = std::trunc(NumeroOuZero(v));
  // A value past the integer's range is a typing slip; it keeps to the range instead of wrapping.
  d = static_cast<int32_t>(std::clamp(r, static_cast<double>(std::numeric_limits<int32_t>::min()),
                                      static_cast<double>(std::numeric_limits<int32_t>::max())));
}
void RealOuZero(const std::string& v, double& d, TConfigPistaPDV&) { d = NumeroOuZero(v); }
void ZeroSemLimite(const int32_t& v, int32_t& d, TConfigPistaPDV&) { d = v == 0 ? 9999 : v; }

void DezDigitos(std::string& chave, TConfigPistaPDV& e) {
  // Partner codes have ten digits, more than a 32-bit integer holds.
  const auto v = LerInteiro(chave);
  if (!v) {
    // A code that is no number cannot identify the partner: the integration stays off rather
    // than failing every sale of the POS.
    GravarLog("Configuração do PDV: CODIGO_PARCEIRO_PREMMIA não é um número inteiro (\"" + chave +
              "\"); a integração Premmia fica desligada.");
    chave.clear();
    e.PremmiaAtiva = false;
    return;
  }
  const uint64_t magnitude = *v < 0 ? 0 - static_cast<uint64_t>(*v) : static_cast<uint64_t>(*v);
  const std::string digitos = std::to_string(magnitude);
  chave = (*v < 0 ? "-" : "") + ZerosEsquerda(digitos, 10);
}
void CodigoCliente(std::string& chave, TConfigPistaPDV&) { chave = ZerosEsquerdaFixo(chave, TamanhoCodigoCliente()); }
void CodigoClienteOuPadrao(std::string& chave, TConfigPistaPDV&) {
  chave = Trim(chave).empty() ? CodigoClientePadrao() : ZerosEsquerdaFixo(chave, TamanhoCodigoCliente());
}
void Maiusculas(std::string& chave, TConfigPistaPDV&) { chave = MaiusculasAscii(chave); }
void MinutosEmMilissegundos(int32_t& chave, TConfigPistaPDV&) {
  const int64_t ms = static_cast<int64_t>(chave) * 60000;
  chave = static_cast<int32_t>(std::clamp<int64_t>(ms, std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max()));
}

}  // namespace regra

namespace {

template <class E>
struct PassoDaChave {
  const char* chave;
  void (*passo)(E&);
};

const PassoDaChave<TConfigPistaPDV> kDerivacoes[] = {
#define VORZO_DERIVADA(chave, regra_, tipo, nome) \
  {#chave, [](TConfigPistaPDV& e) { regra::regra_(e.chave, e.nome, e); }},
#include "records/config_pista_chaves.inc"
};

const PassoDaChave<TConfigPistaPDV> kAjustes[] = {
#define VORZO_AJUSTE(chave, regra_) {#chave, [](TConfigPistaPDV& e) { regra::regra_(e.chave, e); }},
#include "records/config_pista_chaves.inc"
};

const PassoDaChave<TConfigPistaNfce> kDerivacoesNfce[] = {
#define VORZO_DERIVADA(chave, regra_, tipo, nome) \
  {#chave, [](TConfigPistaNfce& e) { regra::regra_(e.chave, e.nome, e); }},
#include "records/config_pista_nfce_chaves.inc"
};

const PassoDaChave<TConfigPistaSat> kDerivacoesSat[] = {
#define VORZO_DERIVADA(chave, regra_, tipo, nome) \
  {#chave, [](TConfigPistaSat& e) { regra::regra_(e.chave, e.nome, e); }},
#include "records/config_pista_sat_chaves.inc"
};

using config_pista::Segredo;
constexpr bool kSegredo_Secreta = true;
constexpr bool kSegredo_Aberta = false;

// One property of a settings class as the key table names it. A description built from these
// rows in a loop compiles in a fraction of the time of one chained expression of some 470 calls.
template <class E>
struct PropriedadeDaTabela {
  constexpr PropriedadeDaTabela(const char* n, config_pista::Texto E::*m, bool s = false) : nome(n), texto(m), secreto(s) {}
  constexpr PropriedadeDaTabela(const char* n, config_pista::Inteiro E::*m, bool s = false) : nome(n), inteiro(m), secreto(s) {}
  constexpr PropriedadeDaTabela(const char* n, config_pista::Real E::*m, bool s = false) : nome(n), real(m), secreto(s) {}
  constexpr PropriedadeDaTabela(const char* n, config_pista::Booleano E::*m, bool s = false) : nome(n), booleano(m), secreto(s) {}
  const char* nome;
  // Exactly one of them is set.
  config_pista::Texto E::*texto = nullptr;
  config_pista::Inteiro E::*inteiro = nullptr;
  config_pista::Real E::*real = nullptr;
  config_pista::Booleano E::*booleano = nullptr;
  bool secreto;
};

// The description of the table's properties, in its order.
template <class E, std::size_t N>
TDescricaoEntidade DescreverTabela(std::string classe, const PropriedadeDaTabela<E> (&tabela)[N]) {
  Descricao<E> d(std::move(classe));
  for (const PropriedadeDaTabela<E>& p : tabela) {
    if (p.texto) d.Prop(p.nome, p.texto, Segredo(p.secreto));
    else if (p.inteiro) d.Prop(p.nome, p.inteiro, Segredo(p.secreto));
    else if (p.real) d.Prop(p.nome, p.real, Segredo(p.secreto));
    else d.Prop(p.nome, p.booleano, Segredo(p.secreto));
  }
  return d;
}

constexpr PropriedadeDaTabela<TConfigPistaPDV> kPropriedadesPdv[] = {
#define VORZO_CHAVE(nome, tipo, segredo) {#nome, &TConfigPistaPDV::nome, kSegredo_##segredo},
#define VORZO_DERIVADA(chave, regra_, tipo, nome) {#nome, &TConfigPistaPDV::nome},
#define VORZO_LIVRE(tipo, nome) {#nome, &TConfigPistaPDV::nome},
#include "records/config_pista_chaves.inc"
};

constexpr PropriedadeDaTabela<TConfigPistaNfce> kPropriedadesNfce[] = {
#define VORZO_CHAVE(nome, tipo, segredo) {#nome, &TConfigPistaNfce::nome, kSegredo_##segredo},
#define VORZO_DERIVADA(chave, regra_, tipo, nome) {#nome, &TConfigPistaNfce::nome},
#define VORZO_LIVRE(tipo, nome) {#nome, &TConfigPistaNfce::nome},
#include "records/config_pista_nfce_chaves.inc"
};

constexpr PropriedadeDaTabela<TConfigPistaSat> kPropriedadesSat[] = {
#define VORZO_CHAVE(nome, tipo, segredo) {#nome, &TConfigPistaSat::nome, kSegredo_##segredo},
#define VORZO_DERIVADA(chave, regra_, tipo, nome) {#nome, &TConfigPistaSat::nome},
#define VORZO_LIVRE(tipo, nome) {#nome, &TConfigPistaSat::nome},
#include "records/config_pista_sat_chaves.inc"
};


// The setter of a key: the value stored as the loader gives it, then the key's derivations (which
// see that value), then the adjustments of the stored value. Clear() (an empty Valor) only resets.
template <class E, class... Tabelas>
void LigarSetters(TDescricaoEntidade& d, const Tabelas&... tabelas) {
  for (TPropriedade& p : d.propriedades) {
    std::vector<void (*)(E&)> passos;
    auto juntar = [&](const auto& tabela) {
      for (const PassoDaChave<E>& x : tabela) {
        if (p.nome == x.chave) passos.push_back(x.passo);
      }
    };
    (juntar(tabelas), ...);
    if (passos.empty()) continue;
    p.gravar = [base = p.gravar, passos](TGenericEntity& e, const Valor& v) {
      base(e, v);
      if (std::holds_alternative<std::monostate>(v)) return;
      auto& c = static_cast<E&>(e);
      for (auto passo : passos) passo(c);
    };
  }
}

bool InteiroValido(const nlohmann::ordered_json& v) {
  if (v.is_number_integer()) {
    return v.get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
           v.get<int64_t>() <= std::numeric_limits<int32_t>::max();
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    return d == std::trunc(d) && d >= std::numeric_limits<int32_t>::min() &&
           d <= std::numeric_limits<int32_t>::max();
  }
  return v.is_string() && LerInteiro(v.get<std::string>(), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()).has_value();
}

// The entity loader fails the whole load on an integer key whose text is empty or not a number.
// One such row, written by the POS program, would then stop every sale of that POS; the key is
// logged and read as 0 instead.
std::string SanearInteiros(const TDescricaoEntidade& d, std::string_view pacote) {
  auto j = nlohmann::ordered_json::parse(pacote, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::string(pacote);
  auto cam = j.find("CAM");
  auto dad = j.find("DAD");
  if (cam == j.end() || dad == j.end() || !cam->is_array() || !dad->is_array()) return std::string(pacote);
  bool mudou = false;
  for (std::size_t i = 0; i < cam->size() && i < dad->size(); ++i) {
    if (!(*cam)[i].is_string()) continue;
    const TPropriedade* p = d.PorNome((*cam)[i].get<std::string>());
    if (!p || p->tipo != TipoDeclarado::Integer) continue;
    auto& valor = (*dad)[i];
    if (InteiroValido(valor)) continue;
    const std::string texto = valor.is_string() ? valor.get<std::string>() : valor.is_null() ? "" : valor.dump();
    GravarLog("Configuração do PDV: a chave " + p->nome + " não tem um número inteiro (\"" +
              (p->secreto ? std::string("***") : texto) + "\"); usado 0.");
    valor = 0;
    mudou = true;
  }
  return mudou ? j.dump() : std::string(pacote);
}

// The value of a key: valor_configuracao, or valor_padrao when it is missing or blank.
constexpr const char* kValor =
    "CASE WHEN btrim(coalesce(c.valor_configuracao, ''), E' \\t\\r\\n') = '' "
    "THEN c.valor_padrao ELSE c.valor_configuracao END";

constexpr const char* kGruposGerais =
    "'PDV', 'TEF', 'ECF', 'PAY', 'MARKA', 'DUCHA', 'CONFIG', 'SAT', 'NFCE', 'RESTAURANTE', 'PIX', "
    "'XULIZ', 'SHELLBOX', 'INFORLUB', 'PICPAY', 'MERCADOPAGO', 'AME', 'COFRE', 'BALANCA', "
    "'PRO_FROTAS', 'PONTUAX', 'CLUB_PETRO', 'CUPOM_SORTEIO', 'MEUPOSTOAPP', 'PONTOCASH', 'CANCELA', "
    "'NOVENOVEPOP', 'DELIVERY', 'PREMMIA', 'SUPER_TROCO', 'POSHCASH', 'CHARRUA'";

}  // namespace

// The pieces the other settings reads of records/ share (ConfigPistaConsulta.hpp).
namespace config_pista {

void Carregar(TGenericEntity& e, std::string_view pacote) {
  if (pacote.empty()) return;
  e.CarregarPacote(SanearInteiros(e.Descricao(), pacote));
}

// One column package of the rows; keys in a fixed order (group, then key), so that a key that
// stands in two groups always resolves the same way.
std::string SqlPacote(std::string_view chave, std::string_view deOnde) {
  const std::string ordem = " ORDER BY c.grupo, c.chave_configuracao, c.valor_configuracao";
  return "SELECT json_build_object('CAM', json_agg(" + std::string(chave) + ordem + "), 'DAD', json_agg(" +
         kValor + ordem + "))::text " + std::string(deOnde);
}

// No rows give {"CAM":null,"DAD":null}.
bool PacoteVazio(const std::string& json) {
  auto j = nlohmann::ordered_json::parse(json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return json.empty();
  auto cam = j.find("CAM");
  return cam == j.end() || cam->is_null() || (cam->is_array() && cam->empty());
}

// The rows of one group of the POS whose code (PDV.IDQ) is given.
std::string DeGrupoDoPdv(std::string_view grupo, int32_t pdv_cd_pdv) {
  return "FROM configpista c JOIN pdv p ON p.codpdv = c.codpdv WHERE p.idq = " + std::to_string(pdv_cd_pdv) +
         " AND c.grupo = '" + std::string(grupo) + "'";
}

}  // namespace config_pista

using config_pista::Carregar;
using config_pista::DeGrupoDoPdv;
using config_pista::LerGrupo;
using config_pista::LerPacote;
using config_pista::PacoteVazio;
using config_pista::SqlPacote;

namespace {

// A key's value as stored, without the default. Of repeated rows, the one whose value the group
// read keeps (the last in that read's order, which is this order reversed).
std::string SqlValorGuardado(std::string_view grupo, std::string_view chave, int32_t pdv_cd_pdv) {
  return "SELECT c.valor_configuracao " + DeGrupoDoPdv(grupo, pdv_cd_pdv) +
         " AND upper(c.chave_configuracao) = '" + std::string(chave) +
         "' ORDER BY c.chave_configuracao DESC, c.valor_configuracao DESC LIMIT 1";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TConfigPistaPDV

TDescricaoEntidade TConfigPistaPDV::Descrever() {
  TDescricaoEntidade d = DescreverTabela("TConfigPistaPDV", kPropriedadesPdv);
  LigarSetters<TConfigPistaPDV>(d, kDerivacoes, kAjustes);
  return d;
}

TConfigPistaPDV TConfigPistaPDV::create(std::string_view pacote) {
  TConfigPistaPDV e;
  e.PermiteVenderCartao = true;
  e.PermiteVenderDinheiro = true;
  e.DestacaAcrescimoPrecoEspecial = true;
  e.DestacaDescontoPrecoEspecial = true;
  e.PAY_PERMITE_PAGAMENTO_PARCIAL = "SIM";
  Carregar(e, pacote);
  // The block follows the special-price key whichever of the two keys came first.
  if (!e.PERMITE_FIDELIDADES_DIFERENTES.empty()) {
    regra::BloqueioFidelidades(e.PERMITE_FIDELIDADES_DIFERENTES, e.BloquearFidelidadesQuandoTiverPrecoEspecial, e);
  }
  return e;
}

bool TConfigPistaPDV::DestacarDescontoAcrescimo(double precoProduto, double precoEspecial) const {
  return (DestacaDescontoPrecoEspecial && precoProduto > precoEspecial) ||
         (DestacaAcrescimoPrecoEspecial && precoProduto < precoEspecial);
}

bool TConfigPistaPDV::ChaveHabilitada(std::string_view texto) { return Trim(texto) == "SIM"; }

// ---------------------------------------------------------------------------------------------
// TConfigPistaNaoFiscal

TDescricaoEntidade TConfigPistaNaoFiscal::Descrever() {
  using T = TConfigPistaNaoFiscal;
  return Descricao<T>("TConfigPistaNaoFiscal")
      .Prop("PDV", &T::PDV)
      .Prop("NAO_FISCAL_MODELO", &T::NAO_FISCAL_MODELO)
      .Prop("NAO_FISCAL_CAMINHO", &T::NAO_FISCAL_CAMINHO)
      .Prop("NAO_FICAL_VELOCIDADE_PORTA", &T::NAO_FICAL_VELOCIDADE_PORTA)
      .Prop("NAO_FISCAL_CORTA_PAPEL", &T::NAO_FISCAL_CORTA_PAPEL)
      .Prop("NAO_FISCAL_LINHA_ENTRE_CUPONS", &T::NAO_FISCAL_LINHA_ENTRE_CUPONS)
      .Prop("NAO_FISCAL_LINHA_BUFFER", &T::NAO_FISCAL_LINHA_BUFFER)
      .Prop("NAO_FISCAL_ESPACO_ENTRE_LINHAS", &T::NAO_FISCAL_ESPACO_ENTRE_LINHAS)
      .Prop("NAO_FISCAL_COLUNAS_FONTE_NORMAL", &T::NAO_FISCAL_COLUNAS_FONTE_NORMAL)
      .Prop("NAO_FISCAL_IMPRIMIR_LOGO", &T::NAO_FISCAL_IMPRIMIR_LOGO)
      .Prop("NAO_FISCAL_USA_GAVETA", &T::NAO_FISCAL_USA_GAVETA)
      .Prop("IMPRIME_DATA_HORA_REL_GERENCIAL", &T::IMPRIME_DATA_HORA_REL_GERENCIAL)
      .Prop("SAT_CONTINGENCIA", &T::SAT_CONTINGENCIA);
}

TConfigPistaNaoFiscal TConfigPistaNaoFiscal::create(std::string_view pacote) {
  TConfigPistaNaoFiscal e;
  Carregar(e, pacote);
  return e;
}

std::unique_ptr<plataforma::TImpressoraPos> TConfigPistaNaoFiscal::getDevice() const {
  return NovoDispositivoImpressora({.marca = NAO_FISCAL_MODELO,
                                    .porta = NAO_FISCAL_CAMINHO,
                                    .velocidade = InteiroOu(NAO_FICAL_VELOCIDADE_PORTA, 9600),
                                    .cortaPapel = NAO_FISCAL_CORTA_PAPEL == "SIM",
                                    .linhasEntreCupons = InteiroOu(NAO_FISCAL_LINHA_ENTRE_CUPONS, 0),
                                    .linhasBuffer = InteiroOu(NAO_FISCAL_LINHA_BUFFER, 0),
                                    .espacoEntreLinhas = InteiroOu(NAO_FISCAL_ESPACO_ENTRE_LINHAS, 0),
                                    .colunasFonteNormal = InteiroOu(NAO_FISCAL_COLUNAS_FONTE_NORMAL, 0),
                                    .imprimirLogo = NAO_FISCAL_IMPRIMIR_LOGO == "SIM"});
}

// ---------------------------------------------------------------------------------------------
// TConfigPistaNfce, TConfigPistaSat

TDescricaoEntidade TConfigPistaNfce::Descrever() {
  TDescricaoEntidade d = DescreverTabela("TConfigPistaNfce", kPropriedadesNfce);
  LigarSetters<TConfigPistaNfce>(d, kDerivacoesNfce);
  return d;
}

TDescricaoEntidade TConfigPistaSat::Descrever() {
  TDescricaoEntidade d = DescreverTabela("TConfigPistaSat", kPropriedadesSat);
  LigarSetters<TConfigPistaSat>(d, kDerivacoesSat);
  return d;
}

TConfigPistaNfce TConfigPistaNfce::create(std::string_view pacote) {
  TConfigPistaNfce e;
  Carregar(e, pacote);
  return e;
}

TConfigPistaSat TConfigPistaSat::create(std::string_view pacote) {
  TConfigPistaSat e;
  // The package of no rows has null columns, which the loader refuses as a package; it stands for
  // a POS without SAT settings.
  if (PacoteVazio(std::string(pacote))) return e;
  Carregar(e, pacote);
  return e;
}

// ---------------------------------------------------------------------------------------------
// Data access

TConfigPistaPDV TConfigPistaPDVDao::Read(int32_t pdv_cd_pdv) {
  return LerPacote<TConfigPistaPDV>(
      *this,
      SqlPacote("upper(c.chave_configuracao)", "FROM configpista c JOIN pdv p ON p.codpdv = c.codpdv WHERE p.idq = " +
                                                   std::to_string(pdv_cd_pdv) + " AND c.grupo IN (" + kGruposGerais + ")"),
      std::to_string(pdv_cd_pdv));
}

TConfigPistaPDV TConfigPistaPDVDao::readReferencia(std::string_view referencia) {
  TPdvDao pdvs(Conexao());
  return Read(pdvs.ReadReferencia(referencia).pdv_cd_pdv);
}

std::string TConfigPistaPDVDao::BuscaCodigoPdvBaixaAutomatica() {
  return GetFieldSql(std::string("SELECT c.codpdv FROM configpista c "
                                 "WHERE upper(c.chave_configuracao) = 'TEMPO_ABASTECIMENTO_AUTOMATICO' AND ") +
                     kValor + " <> '0' ORDER BY c.codpdv LIMIT 1");
}

TConfigPistaNaoFiscal TConfigPistaNaoFiscalDao::Read() {
  return Read(std::string_view(ZerosEsquerda(IniPistaGlobal.LeIniPdvString(kSecaoConfiguracaoPdv, "PDV", ""), 3)));
}

TConfigPistaNaoFiscal TConfigPistaNaoFiscalDao::Read(int32_t pdv_cd_pdv) {
  TPdvDao pdvs(Conexao());
  return Read(std::string_view(pdvs.Read(pdv_cd_pdv).pdv_ds_referencia));
}

TConfigPistaNaoFiscal TConfigPistaNaoFiscalDao::Read(std::string_view referencia) {
  return LerPacote<TConfigPistaNaoFiscal>(
      *this,
      SqlPacote("c.chave_configuracao", "FROM configpista c WHERE c.codpdv = " + Conexao().Literal(referencia) +
                                            " AND c.grupo IN ('NAO_FISCAL', 'ECF')"),
      std::string(referencia));
}

TConfigPistaNfce TConfigPistaNfceDao::Read(int32_t pdv_cd_pdv) {
  return LerGrupo<TConfigPistaNfce>(*this, "upper(c.chave_configuracao)", "NFCE", pdv_cd_pdv);
}

std::string TConfigPistaNfceDao::getCSC(int32_t pdv_cd_pdv) {
  return GetFieldSql(SqlValorGuardado("NFCE", "NFCE_CSC_DESC", pdv_cd_pdv));
}

TConfigPistaSat TConfigPistaSatDao::Read(int32_t pdv_cd_pdv) {
  return LerGrupo<TConfigPistaSat>(*this, "upper(c.chave_configuracao)", "SAT", pdv_cd_pdv);
}

std::string TConfigPistaSatDao::getChaveAc(int32_t pdv_cd_pdv) {
  return GetFieldSql(SqlValorGuardado("SAT", "SAT_CHAVE_AC", pdv_cd_pdv));
}

}  // namespace vorzo
