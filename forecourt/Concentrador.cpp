#include "forecourt/Concentrador.hpp"

#include <exception>
#include <string>

#include "forecourt/Bico.hpp"
#include "framework/Aplicacao.hpp"
#include "framework/Banco.hpp"
#include "framework/DataSetMemoria.hpp"
#include "framework/Erro.hpp"
#include "framework/Log.hpp"

namespace vorzo {

using namespace equipamento;

TDescricaoEntidade TConcentrador::Descrever() {
  using T = TConcentrador;
  // The sequence is named without its schema so that a station (public) and the tests' own
  // schemas each find theirs through the search path.
  return Descricao<T>("TConcentrador")
      .TableName("concentrador")
      .KeyField("con_cd_concentrador")
      .GeneratedQry("select nextval('concentrador_con_cd_concentrador_seq' )")
      .Prop("con_cd_concentrador", &T::con_cd_concentrador, {.FieldName = "con_cd_concentrador"})
      .Prop("con_ds_stringstatus", &T::con_ds_stringstatus, {.FieldName = "con_ds_stringstatus"})
      .Prop("con_ds_ip", &T::con_ds_ip, {.FieldName = "con_ds_ip"})
      .Prop("con_cd_porta_tcp", &T::con_cd_porta_tcp, {.FieldName = "con_cd_porta_tcp"})
      .Prop("con_cd_porta_tcp_aux", &T::con_cd_porta_tcp_aux, {.FieldName = "con_cd_porta_tcp_aux"})
      .Prop("con_cd_porta_serial", &T::con_cd_porta_serial, {.FieldName = "con_cd_porta_serial"})
      .Prop("con_fl_usa_rede", &T::con_fl_usa_rede, {.FieldName = "con_fl_usa_rede"})
      .Prop("con_ds_modelo", &T::con_ds_modelo, {.FieldName = "con_ds_modelo"})
      .Prop("con_ds_protocolo", &T::con_ds_protocolo, {.FieldName = "con_ds_protocolo"})
      .Prop("con_ts_ultimaleitura", &T::con_ts_ultimaleitura, {.FieldName = "con_ts_ultimaleitura"})
      .Prop("con_cd_tempo_retorno", &T::con_cd_tempo_retorno, {.FieldName = "con_cd_tempo_retorno"})
      .Prop("con_bl_usa_cartao_preco", &T::con_bl_usa_cartao_preco, {.FieldName = "con_bl_usa_cartao_preco"})
      .Prop("con_bl_encerrante_fiscal", &T::con_bl_encerrante_fiscal, {.FieldName = "con_bl_encerrante_fiscal"})
      .Prop("con_bl_abst_valor_zerado", &T::con_bl_abst_valor_zerado, {.FieldName = "con_bl_abst_valor_zerado"})
      .Prop("con_ds_mac", &T::con_ds_mac, {.FieldName = "con_ds_mac"})
      .Prop("con_cd_ultimo_reg", &T::con_cd_ultimo_reg, {.FieldName = "con_cd_ultimo_reg"})
      .Prop("con_bl_dupla_identificacao", &T::con_bl_dupla_identificacao,
            {.FieldName = "con_bl_dupla_identificacao"})
      .Prop("con_bl_leitura_abast_bloq", &T::con_bl_leitura_abast_bloq,
            {.FieldName = "con_bl_leitura_abast_bloq", .ReadOnly = true})
      .Prop("con_bl_descartar_abast_bico", &T::con_bl_descartar_abast_bico,
            {.FieldName = "con_bl_descartar_abast_bico"})
      .Prop("con_bl_ler_status", &T::con_bl_ler_status, {.FieldName = "con_bl_ler_status"})
      .Prop("con_bl_verificar_data_caixa", &T::con_bl_verificar_data_caixa,
            {.FieldName = "con_bl_verificar_data_caixa"})
      .Prop("con_bl_leitura_abast_bloq_caixa", &T::con_bl_leitura_abast_bloq_caixa,
            {.FieldName = "con_bl_leitura_abast_bloq_caixa"})
      .Prop("con_cd_limite_descontinuidade", &T::con_cd_limite_descontinuidade,
            {.FieldName = "con_cd_limite_descontinuidade"})
      .Prop("con_bl_sincronizar_idf", &T::con_bl_sincronizar_idf, {.FieldName = "con_bl_sincronizar_idf"})
      .Prop("con_fl_integracaoweb", &T::con_fl_integracaoweb, {.FieldName = "con_fl_integracaoweb"})
      .Prop("con_bl_atualizar_horario", &T::con_bl_atualizar_horario, {.FieldName = "con_bl_atualizar_horario"});
}

void TConcentrador::Ambiente(PAmbientePista ambiente) { estado_->ambiente = std::move(ambiente); }

const PAmbientePista& TConcentrador::Ambiente() {
  if (!estado_->ambiente) estado_->ambiente = AmbienteOuPadrao(nullptr);
  return estado_->ambiente;
}

PEquipamento TConcentrador::Equipamento() {
  if (estado_->driver) return estado_->driver;
  const PAmbientePista& ambiente = Ambiente();
  std::optional<LinhaDriver> linha = ambiente->LinhaDoProtocolo(con_ds_protocolo);
  if (!linha) return nullptr;
  if (linha->exigeBicos && !estado_->bicos->Carregada()) throw Erro("Função LerBicos não foi chamada.");
  if (!linha->fabrica) return nullptr;
  CriacaoDriver criacao;
  criacao.bicos = estado_->bicos;
  criacao.ambiente = ambiente;
  criacao.lerStatus = linha->relogio == FlagRelogio::Sempre ||
                      (linha->relogio == FlagRelogio::AtualizarHorario && con_bl_atualizar_horario);
  const int32_t codigo = con_cd_concentrador;
  criacao.avisoPerda = [fraco = std::weak_ptr<Estado>(estado_), codigo](const std::string& motivo) {
    GravarLog("Concentrador " + std::to_string(codigo) + ": conexão perdida (" + motivo + ")");
    if (auto estado = fraco.lock()) estado->conectado = false;
  };
  estado_->driver = linha->fabrica(criacao);
  return estado_->driver;
}

void TConcentrador::Equipamento(PEquipamento driver) { estado_->driver = std::move(driver); }

bool TConcentrador::Desconectar() {
  const bool havia = estado_->driver != nullptr;
  estado_->driver.reset();
  estado_->conectado = false;
  return havia;
}

bool TConcentrador::Conectar(bool pConectarComPortaAuxiliar) {
  GravarLog("Conectar Equipamento");
  try {
    std::string porta;
    std::string ip;
    if (getProtocolo() == TEquipamentoProtocolo::TCP) {
      porta = std::to_string(pConectarComPortaAuxiliar ? con_cd_porta_tcp_aux : con_cd_porta_tcp);
      ip = con_ds_ip;
    } else {
      porta = std::to_string(con_cd_porta_serial);
    }
    PEquipamento driver = Equipamento();
    if (!driver) throw Erro("Protocolo não suportado: " + con_ds_protocolo);
    return driver->Conectar(getModelo(), getProtocolo(), getTipoStrinFull(), porta, ip);
  } catch (const std::exception& e) {
    const std::string mensagem = "Erro ao conectar no Equipamento: " + std::string(e.what());
    GravarLog(mensagem);
    throw Erro(mensagem);
  }
}

void TConcentrador::lerBicos(TConexao& vConexao) {
  if (estado_->bicos->Carregada()) return;
  TBicoDao dao(vConexao);
  estado_->bicos->Substituir(dao.getListBicos("S", con_cd_concentrador));
}

const PListaBicos& TConcentrador::Bicos() const { return estado_->bicos; }

TModeloEquipamento TConcentrador::getModelo() const {
  if (con_ds_modelo == "CBC06" || con_ds_modelo == "CBC04") return TModeloEquipamento::CBC;
  if (con_ds_modelo == "HORUSTECH") return TModeloEquipamento::HORUSTECH;
  if (con_ds_modelo == "EZTECH") return TModeloEquipamento::EZTECH;
  if (con_ds_modelo == "WAYNEFUSION") return TModeloEquipamento::WAYNEFUSION;
  return TModeloEquipamento::SEMMODELO;
}

TEquipamentoProtocolo TConcentrador::getProtocolo() const {
  return con_fl_usa_rede == "S" ? TEquipamentoProtocolo::TCP : TEquipamentoProtocolo::Serial;
}

TTipoStringFull TConcentrador::getTipoStrinFull() const {
  return con_bl_dupla_identificacao ? TTipoStringFull::DOISCARTOES : TTipoStringFull::UMCARTAO;
}

bool TConcentrador::Conectado() const { return estado_->conectado; }
void TConcentrador::SetConectado(bool valor) { estado_->conectado = valor; }

// ---------------------------------------------------------------------------------------------

namespace {

const char* const kTodos = "SELECT TConcentrador.* FROM TConcentrador ORDER BY TConcentrador.con_cd_concentrador ";

struct CampoConsulta {
  const char* nome;
  TFieldType tipo;
};

// The fields of consultar, in the order they are set.
const CampoConsulta kCamposConsulta[] = {
    {"con_cd_concentrador", TFieldType::ftInteger},
    {"con_ds_stringstatus", TFieldType::ftString},
    {"con_fl_usa_rede", TFieldType::ftString},
    {"con_ds_ip", TFieldType::ftString},
    {"con_ds_modelo", TFieldType::ftString},
    {"con_ds_protocolo", TFieldType::ftString},
    {"con_cd_porta_tcp", TFieldType::ftInteger},
    {"con_cd_porta_serial", TFieldType::ftInteger},
    {"con_bl_usa_cartao_preco", TFieldType::ftBoolean},
    {"con_cd_tempo_retorno", TFieldType::ftInteger},
    {"con_bl_encerrante_fiscal", TFieldType::ftBoolean},
    {"con_bl_dupla_identificacao", TFieldType::ftBoolean},
    {"con_bl_abst_valor_zerado", TFieldType::ftBoolean},
    {"con_ts_ultimaleitura", TFieldType::ftDateTime},
    {"con_bl_ativo", TFieldType::ftBoolean},
    {"con_bl_descartar_abast_bico", TFieldType::ftBoolean},
    {"con_bl_ler_status", TFieldType::ftBoolean},
    {"con_bl_verificar_data_caixa", TFieldType::ftBoolean},
    {"con_cd_limite_descontinuidade", TFieldType::ftInteger},
    {"con_bl_sincronizar_idf", TFieldType::ftBoolean},
};

}  // namespace

void TConcentradorDao::consultar(TDataSetMemoria& pCds) {
  if (pCds.FieldCount() == 0) {
    for (const CampoConsulta& c : kCamposConsulta)
      pCds.AdicionarCampo(c.nome, c.tipo, c.tipo == TFieldType::ftString ? 255 : 0);
  }
  if (!pCds.Active()) pCds.CreateDataSet();
  pCds.EmptyDataSet();
  const std::string maquina = LerMachineGuid();
  for (const TConcentrador& c : getListConcentrador()) {
    pCds.Append();
    pCds.FieldByName("con_cd_concentrador").SetAsInteger(c.con_cd_concentrador);
    pCds.FieldByName("con_ds_stringstatus").SetAsString(c.con_ds_stringstatus);
    pCds.FieldByName("con_fl_usa_rede").SetAsString(c.con_fl_usa_rede);
    pCds.FieldByName("con_ds_ip").SetAsString(c.con_ds_ip);
    pCds.FieldByName("con_ds_modelo").SetAsString(c.con_ds_modelo);
    pCds.FieldByName("con_ds_protocolo").SetAsString(c.con_ds_protocolo);
    pCds.FieldByName("con_cd_porta_tcp").SetAsInteger(c.con_cd_porta_tcp);
    pCds.FieldByName("con_cd_porta_serial").SetAsInteger(c.con_cd_porta_serial);
    pCds.FieldByName("con_bl_usa_cartao_preco").SetAsBoolean(c.con_bl_usa_cartao_preco);
    pCds.FieldByName("con_cd_tempo_retorno").SetAsInteger(c.con_cd_tempo_retorno);
    pCds.FieldByName("con_bl_encerrante_fiscal").SetAsBoolean(c.con_bl_encerrante_fiscal);
    pCds.FieldByName("con_bl_dupla_identificacao").SetAsBoolean(c.con_bl_dupla_identificacao);
    pCds.FieldByName("con_bl_abst_valor_zerado").SetAsBoolean(c.con_bl_abst_valor_zerado);
    pCds.FieldByName("con_ts_ultimaleitura").SetAsDateTime(c.con_ts_ultimaleitura.dias);
    // A machine without identity owns nothing, the free controllers included.
    pCds.FieldByName("con_bl_ativo").SetAsBoolean(!maquina.empty() && c.con_ds_mac == maquina);
    pCds.FieldByName("con_bl_descartar_abast_bico").SetAsBoolean(c.con_bl_descartar_abast_bico);
    pCds.FieldByName("con_bl_ler_status").SetAsBoolean(c.con_bl_ler_status);
    pCds.FieldByName("con_bl_verificar_data_caixa").SetAsBoolean(c.con_bl_verificar_data_caixa);
    pCds.FieldByName("con_cd_limite_descontinuidade").SetAsInteger(c.con_cd_limite_descontinuidade);
    pCds.FieldByName("con_bl_sincronizar_idf").SetAsBoolean(c.con_bl_sincronizar_idf);
    pCds.Post();
  }
}

std::string TConcentradorDao::GetStringStatus(int32_t pConCdConcentrador) {
  std::string sql = "SELECT TConcentrador.* FROM TConcentrador ";
  if (pConCdConcentrador >= 1)
    sql += " WHERE TConcentrador.con_cd_concentrador = " + std::to_string(pConCdConcentrador) + " ";
  sql += " ORDER BY TConcentrador.con_cd_concentrador LIMIT 1 ";
  return ReadObject(sql).con_ds_stringstatus;
}

TConcentrador TConcentradorDao::lerUnico() { return ReadObject(std::string(kTodos) + " LIMIT 1 "); }

std::vector<TConcentrador> TConcentradorDao::getListConcentrador() { return readList(kTodos); }

void TConcentradorDao::refresh(TConcentrador& pConcentrador) {
  atualizaObj("SELECT TConcentrador.* FROM TConcentrador WHERE TConcentrador.con_cd_concentrador = " +
                  Conexao().Literal(std::to_string(pConcentrador.con_cd_concentrador)),
              pConcentrador);
}

}  // namespace vorzo
