#include "forecourt/Automacao.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "forecourt/CartaoPlaca.hpp"
#include "forecourt/Preset.hpp"
#include "forecourt/TrocaPreco.hpp"
#include "framework/Aplicacao.hpp"
#include "framework/DataHora.hpp"
#include "framework/Erro.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Relogio.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsDB.hpp"
#include "records/Caixa.hpp"
#include "records/DadosCombustivel.hpp"

namespace vorzo {

using namespace equipamento;

namespace {

constexpr double kMinuto = 1.0 / (24.0 * 60.0);
// The read-back of a card price counts as the price sent when it is this close: prices carry 3
// decimals, and a double read back need not be the literal's binary value.
constexpr double kToleranciaPreco = 0.0005;

struct Tentativas {
  bool aceito = false;    // a try counted
  bool recusado = false;  // the nozzle refused the price before anything was sent
};

// Up to `tentativas` tries a second apart, each the driver's answer and whether it counts as
// taken; after each failure "Retentar Troca n/<texto>" with n counting from `primeiro`. A refused
// price ends the tries: sending it again would be refused again.
Tentativas Tentar(const TAmbientePista& ambiente, int tentativas, int primeiro, const char* texto,
                  const std::function<std::pair<retornoTrocaPreco, bool>()>& tentativa) {
  for (int i = 0; i < tentativas; ++i) {
    const auto [troca, conta] = tentativa();
    if (troca.recusado) return {.recusado = true};
    if (conta) return {.aceito = true};
    GravarLog("Retentar Troca " + std::to_string(primeiro + i) + "/" + texto);
    if (i + 1 < tentativas) ambiente.esperar(std::chrono::milliseconds(1000));
  }
  return {};
}

std::string Preco3(double preco) { return FormatarMascara("0.000", preco); }

// A price the listing gave as 0 (a rule it does not know, a level without a price, a null) is no
// price for a pump: nothing is sent and what waits for it stays pending, logged.
bool PrecoParaEnviar(double preco, const std::string& bico, const char* oque) {
  if (preco > 0) return true;
  GravarLog(std::string(oque) + ": o bico " + bico + " não tem preço a enviar (" + Preco3(preco) +
            "); fica pendente");
  return false;
}

std::string PrimeiraTag(const std::string& tags) { return Trim(tags.substr(0, tags.find(';'))); }

// Ends the card-price processes of the readers whose listed nozzles all took their normal price
// back. A confirmation ends every process of the nozzle's reader, its other nozzles' too: a
// reader with a nozzle still on the card price keeps its processes open, and the timed return
// tries again on the next pass.
void ConfirmarVolta(TCartaoPrecoDao& cartoes, TBicoDao& bicos, int32_t concentrador,
                    const std::vector<std::pair<std::string, bool>>& voltas) {
  std::map<std::string, bool> leitores;  // reader: every nozzle of it took its price back
  std::vector<std::pair<std::string, std::string>> codigos;
  for (const auto& [codigo, voltou] : voltas) {
    const std::string leitor = bicos.ReadCodCb(codigo, concentrador).bic_ds_sensor_idf;
    const auto [l, novo] = leitores.emplace(leitor, voltou);
    if (!novo) l->second = l->second && voltou;
    codigos.emplace_back(codigo, leitor);
  }
  for (const auto& [codigo, leitor] : codigos)
    if (leitores[leitor]) cartoes.ConfirmaVoltaDoPreco(codigo, concentrador);
}

bool DuplicadoRejeitado(const TAbastecimento& a) {
  return a.abt_fl_imprimiu == "X" && a.abt_ds_erro.starts_with("ABASTECIMENTO DUPLICADO");
}

}  // namespace

// ---- Creation -------------------------------------------------------------------------------

TAutomacao::TAutomacao(PAmbientePista ambiente)
    : ambiente_(AmbienteOuPadrao(std::move(ambiente))), maquina_(Trim(ambiente_->maquina())) {
  if (maquina_.empty()) {
    const std::string motivo =
        "Esta máquina não tem identidade (/etc/machine-id ausente ou inválido, e IDENTIFICADOR_MAQUINA de "
        "[AUTOMACAO] vazio): nenhum concentrador é lido";
    GravarLogErro(motivo);
    throw Erro(motivo);
  }
  GravarLog("getConexao");
  try {
    vConexao = Conectar();
  } catch (const ErroParadaPedida&) {
    // The host is stopping: nothing to restart.
    throw;
  } catch (const std::exception& e) {
    GravarLog(std::string("Erro ao conectar no banco de dados:") + e.what());
    ambiente_->reiniciar();
    throw;
  }
  if (!vConexao) {
    GravarLog("Erro ao conectar no banco de dados:");
    ambiente_->reiniciar();
    throw ErroBanco("Erro ao conectar no banco de dados");
  }
  ConfiguraConcentradorNoServico();
  try {
    CriarRegistroTrocasBico(*vConexao);
  } catch (const std::exception& e) {
    // Without it no scheduled change can be told booked, so none is sent (the step fails on it).
    GravarLogErro(
        std::string("A tabela troca_preco_bico não pôde ser criada; nenhuma troca programada será enviada: ") +
        e.what());
  }
  CriarAcessos();
  vEmpresa = TEmpresaDao(*vConexao).Read(0);
  AtualizaListaConcentrador();
  VinculaBicosConcentrador();
}

std::unique_ptr<TConexao> TAutomacao::Conectar() {
  std::unique_ptr<TConexao> conexao = ambiente_->conectar();
  if (!conexao) return conexao;
  // Session settings: they hold for every transaction of the connection, and a new connection
  // after a lost one gets them again here. The keepalive bounds end the session, and the
  // controllers' locks it holds, soon after this host's machine dies or loses its link: the
  // server's own default keeps a silent client for over two hours.
  const TKeepaliveConexao k = KeepaliveDoLimite(ambiente_->limiteSessaoCiclo);
  conexao->Executar("SET lock_timeout = " + std::to_string(ambiente_->esperaBloqueioCiclo.count()) +
                    "; SET statement_timeout = " + std::to_string(ambiente_->limiteComandoCiclo.count()) +
                    "; SET tcp_keepalives_idle = " + std::to_string(k.ociosoSegundos) +
                    "; SET tcp_keepalives_interval = " + std::to_string(k.intervaloSegundos) +
                    "; SET tcp_keepalives_count = " + std::to_string(k.sondagens));
  // On its own: a server before PostgreSQL 12 does not know it, and would refuse the whole batch
  // with it. Without it the server's side rests on the keepalive probes alone.
  try {
    conexao->Executar("SET tcp_user_timeout = " + std::to_string(k.semRespostaMs));
  } catch (const ErroBanco& e) {
    if (e.SqlState() != "42704") throw;
    if (!semTcpUserTimeout_)
      GravarLog(std::string("O servidor do banco de dados não conhece tcp_user_timeout (anterior ao PostgreSQL 12): "
                            "a conexão do ciclo segue sem ele, só com as sondagens de keepalive (") +
                e.what() + ")");
    semTcpUserTimeout_ = true;
  }
  return conexao;
}

void TAutomacao::CriarAcessos() {
  vBicoDao = std::make_unique<TBicoDao>(*vConexao);
  vConcentradorDao = std::make_unique<TConcentradorDao>(*vConexao);
  vAbastecimentoDao = std::make_unique<TAbastecimentoDao>(*vConexao);
}

bool TAutomacao::ConexaoDisponivel() {
  if (vConexao && vConexao->Aberta()) return true;
  GravarLog("Conexão com o banco de dados perdida; reabrindo");
  std::unique_ptr<TConexao> nova;
  try {
    nova = Conectar();
  } catch (const std::exception& e) {
    GravarLog(std::string("Passagem ignorada: sem conexão com o banco de dados: ") + e.what());
    return false;
  }
  if (!nova) {
    GravarLog("Passagem ignorada: sem conexão com o banco de dados");
    return false;
  }
  // The data access objects hold the connection they were made with: they go before it.
  vAbastecimentoDao.reset();
  vConcentradorDao.reset();
  vBicoDao.reset();
  vConexao = std::move(nova);
  // The controllers' locks went with the old session: each is taken again at its next turn.
  travados_.clear();
  CriarAcessos();
  GravarLog("Conexão com o banco de dados reaberta");
  return true;
}

TAutomacao::~TAutomacao() {
  vListaConcentrador.clear();
  vAbastecimentoDao.reset();
  vConcentradorDao.reset();
  vBicoDao.reset();
  vConexao.reset();
}

void TAutomacao::ConfiguraConcentradorNoServico() {
  // The shared settings of every POS are rewritten without asking anyone: each change is logged.
  const TResultado r = vConexao->Executar(
      "SELECT ctid::text, coalesce(codpdv, ''), chave_configuracao, coalesce(valor_configuracao, '') "
      " FROM configpista WHERE (chave_configuracao IN ('CONCENTRADOR_LIGADO_SERVICO', 'CONCENTRADOR_REMOTO') "
      " AND valor_configuracao = 'NÃO') OR (chave_configuracao IN ('IP_CBC', 'PORTA_CONCENTRADOR') "
      " AND coalesce(valor_configuracao, '') <> '')");
  for (int i = 0; i < r.Linhas(); ++i) {
    const std::string linha(r.Texto(i, 0));
    const std::string pdv(r.Texto(i, 1));
    const std::string chave(r.Texto(i, 2));
    const std::string antes(r.Texto(i, 3));
    const std::string depois = chave == "IP_CBC" || chave == "PORTA_CONCENTRADOR" ? "" : "SIM";
    const int64_t alteradas = vConexao->ExecutarComParametros(
        "UPDATE configpista SET valor_configuracao = $1, integracaoweb = 'N' "
        " WHERE ctid = $2::tid AND chave_configuracao = $3 AND valor_configuracao = $4",
        {depois, linha, chave, antes}).LinhasAfetadas();
    if (alteradas > 0)
      GravarLog("ConfiguraConcentradorNoServico: " + chave + " do PDV " + pdv + ": '" + antes + "' -> '" + depois +
                "'");
  }
}

void TAutomacao::AtualizaListaConcentrador() {
  vListaConcentrador.clear();
  GravarLog("getListConcentrador");
  vListaConcentrador = vConcentradorDao->getListConcentrador();
  for (TConcentrador& c : vListaConcentrador) {
    c.Ambiente(ambiente_);
    c.lerBicos(*vConexao);
  }
}

void TAutomacao::VinculaBicosConcentrador() {
  if (vListaConcentrador.size() == 1) {
    const int32_t codigo = vListaConcentrador.front().con_cd_concentrador;
    vConexao->ExecutarComParametros(
        "UPDATE bombas SET bic_cd_concentrador = $1::integer WHERE coalesce(bic_cd_concentrador, 0) = 0",
        {std::to_string(codigo)});
    return;
  }
  if (vListaConcentrador.size() > 1 &&
      vConexao->Executar("SELECT 1 FROM bombas WHERE coalesce(bic_cd_concentrador, 0) = 0 LIMIT 1").Linhas() > 0) {
    GravarLogErro("Existe bicos em bic_cd_concentrador configurado");
    recarregar_ = true;
  }
}

void TAutomacao::RecarregarBicos(TConcentrador& c) {
  std::vector<TBico> bicos = vBicoDao->getListBicos("S", c.con_cd_concentrador);
  if (PEquipamento driver = c.Equipamento())
    driver->updateBicos(std::move(bicos));
  else
    c.Bicos()->Substituir(std::move(bicos));
}

void TAutomacao::Recarregar() {
  recarregar_ = false;
  GravarLog("Recarregando bicos e concentradores");
  try {
    VinculaBicosConcentrador();
    for (TConcentrador& c : vListaConcentrador) RecarregarBicos(c);
  } catch (const std::exception& e) {
    GravarLog(std::string("Erro ao recarregar os bicos: ") + e.what());
    recarregar_ = true;
  }
}

// ---- The pass ---------------------------------------------------------------------------------

void TAutomacao::ProcessoLeitura() {
  proprios_ = 0;
  deOutroProcesso_ = 0;
  // Every step would fail at its first statement on a session the server ended.
  if (!ConexaoDisponivel()) return;
  if (recarregar_) Recarregar();
  sincronizacao_ = {};
  for (TConcentrador& c : vListaConcentrador) ProcessarConcentrador(c);
  try {
    ConcluirSincronizacao();
  } catch (const std::exception& e) {
    GravarLog(std::string("SincronizarCartoesIdentificacao: ") + e.what());
  }
}

void TAutomacao::ProcessarConcentrador(TConcentrador& c) {
  bool gravar = false;
  try {
    vConcentradorDao->refresh(c);
    if (!VerificaMacConcentrador(c)) return;
    if (!VerificaLimiteDescontinuidade(c)) return;
    GravarLog(c.con_ds_protocolo);
    if (!c.Conectado()) {
      bool conectado = false;
      try {
        conectado = c.Conectar(false);
      } catch (const std::exception&) {
        // Logged by the controller; the nozzles are marked below.
      }
      c.SetConectado(conectado);
      if (conectado) {
        GravarLog("Equipamento Conectado");
      } else {
        GravarLog("Equipamento Não Conectado");
        vBicoDao->AlteraStatusParaFalha(c.con_cd_concentrador);
        if (c.con_bl_sincronizar_idf) sincronizacao_.incompleta = true;
      }
      return;
    }
    gravar = true;
    // Each step in its own error scope: a record or reply a driver cannot convert, or a statement
    // the database refused or cut short, ends that step for this pass and the others still run.
    // The vehicle-card step would stand here; it ends at once.
    Passo(c, "lerAbastecimentos", [&] {
      if (!LeituraAbastecimentoBloqueada(c)) lerAbastecimentos(c);
    });
    if (c.con_bl_ler_status) Passo(c, "lerStatus", [&] { lerStatus(c); });
    Passo(c, "lerValidarCombustivel", [&] { lerValidarCombustivel(c); });
    Passo(c, "VerificarCombustivelValidos", [&] { VerificarCombustivelValidos(c); });
    Passo(c, "LerPrecosAutomacao", [&] { LerPrecosAutomacao(c); });
    Passo(c, "trocarPreco", [&] { trocarPreco(c); });
    Passo(c, "AtualizarPrecosBC", [&] { AtualizarPrecosBC(c); });
    Passo(c, "BloquearDesbloquearBicos", [&] { BloquearDesbloquearBicos(c); });
    Passo(c, "ProcessaPreset", [&] { ProcessaPreset(c); });
    if (c.con_bl_usa_cartao_preco) {
      Passo(c, "finalizaProcessoCartaoPrecoInterrompido", [&] { finalizaProcessoCartaoPrecoInterrompido(c); });
      Passo(c, "lerCartaoTrocaPreco", [&] { lerCartaoTrocaPreco(c); });
    }
    if (c.con_bl_sincronizar_idf &&
        !Passo(c, "SincronizarCartoesIdentificacao", [&] { SincronizarCartoesIdentificacao(c); }))
      sincronizacao_.incompleta = true;
  } catch (const std::exception& e) {
    GravarLog("Erro no concentrador " + std::to_string(c.con_cd_concentrador) + ": " + e.what());
    if (c.con_bl_sincronizar_idf) sincronizacao_.incompleta = true;
    Desfazer();
  }
  // What the pass moved (the register after a commit among it) is kept even when a later step
  // failed.
  if (gravar) {
    try {
      GravarConcentrador(c);
    } catch (const std::exception& e) {
      GravarLog("Erro ao gravar o concentrador " + std::to_string(c.con_cd_concentrador) + ": " + e.what());
    }
  }
}

bool TAutomacao::Passo(const TConcentrador& c, const char* nome, const std::function<void()>& passo) {
  try {
    passo();
    return true;
  } catch (const std::exception& e) {
    GravarLog(std::string(nome) + ": erro no concentrador " + std::to_string(c.con_cd_concentrador) + ": " +
              e.what());
    Desfazer();
    return false;
  }
}

void TAutomacao::Desfazer() {
  if (!vConexao->EmTransacao()) return;
  try {
    vConexao->Rollback();
  } catch (const std::exception&) {
    // A session the server ended has nothing left to roll back; the next pass opens a new one.
  }
}

bool TAutomacao::VerificaMacConcentrador(TConcentrador& c) {
  if (Trim(c.con_ds_mac).empty()) {
    // One conditional UPDATE decides between machines that find the controller free at once.
    const int64_t linhas = vConexao->ExecutarComParametros(
        "UPDATE concentrador SET con_ds_mac = $1 WHERE con_cd_concentrador = $2::integer "
        " AND coalesce(btrim(con_ds_mac), '') = ''",
        {maquina_, std::to_string(c.con_cd_concentrador)}).LinhasAfetadas();
    if (linhas == 1) {
      c.con_ds_mac = maquina_;
    } else {
      vConcentradorDao->refresh(c);
    }
  }
  if (c.con_ds_mac != maquina_) {
    // Once per hand-over, not every pass: the controller stays the other machine's.
    if (deOutraMaquina_.insert(c.con_cd_concentrador).second)
      GravarLog("Serviço já instalado em outro PC - Mac atual:" + maquina_);
    LiberaConcentrador(c);
    return false;
  }
  deOutraMaquina_.erase(c.con_cd_concentrador);
  // Every process of this machine, and of a machine with a copy of its identity, gets this far:
  // the lock lets one of them read the controller.
  ++proprios_;
  if (TravaConcentrador(c)) return true;
  ++deOutroProcesso_;
  return false;
}

bool TAutomacao::TravaConcentrador(const TConcentrador& c) {
  const int32_t codigo = c.con_cd_concentrador;
  if (travados_.count(codigo) != 0) return true;
  const std::vector<std::optional<std::string>> chave = {std::to_string(kChaveTravaConcentrador),
                                                         std::to_string(codigo)};
  if (vConexao->ExecutarComParametros("SELECT pg_try_advisory_lock($1::integer, $2::integer)", chave).Texto(0, 0) ==
      "t") {
    travados_.insert(codigo);
    avisosTrava_.erase(codigo);
    GravarLog("Concentrador " + std::to_string(codigo) + " lido por este processo");
    return true;
  }
  const Instante agora = Agora();
  const auto aviso = avisosTrava_.find(codigo);
  if (aviso != avisosTrava_.end() && agora - aviso->second < std::chrono::minutes(1)) return false;
  avisosTrava_[codigo] = agora;
  // The session that holds it, for whoever looks for the other process.
  const TResultado dono = vConexao->ExecutarComParametros(
      "SELECT l.pid::text, coalesce(a.application_name, ''), coalesce(host(a.client_addr), 'local') "
      " FROM pg_locks l LEFT JOIN pg_stat_activity a ON a.pid = l.pid "
      " WHERE l.locktype = 'advisory' AND l.classid = $1::integer::oid AND l.objid = $2::integer::oid "
      " AND l.objsubid = 2 AND l.granted "
      // Advisory locks are per database: a session of another database on the same server holds
      // a lock of its own under the same keys.
      " AND l.database = ( SELECT d.oid FROM pg_database d WHERE d.datname = current_database() ) LIMIT 1",
      chave);
  std::string quem;
  if (dono.Linhas() > 0)
    quem = " (sessão " + std::string(dono.Texto(0, 0)) + " " + std::string(dono.Texto(0, 1)) + " de " +
           std::string(dono.Texto(0, 2)) + ")";
  GravarLog("Concentrador " + std::to_string(codigo) + " já é lido por outro processo" + quem +
            ": ignorado por este");
  return false;
}

void TAutomacao::LiberaConcentrador(TConcentrador& c) {
  const int32_t codigo = c.con_cd_concentrador;
  // The connection goes too: a controller, or a serial-to-TCP bridge, that serves one client at
  // a time would refuse the new machine while this one holds it, and a serial port stays taken.
  const bool conectado = c.Desconectar();
  const bool travado = travados_.erase(codigo) != 0;
  if (travado)
    vConexao->ExecutarComParametros("SELECT pg_advisory_unlock($1::integer, $2::integer)",
                                    {std::to_string(kChaveTravaConcentrador), std::to_string(codigo)});
  if (conectado || travado)
    GravarLog("Concentrador " + std::to_string(codigo) + " passado a outra máquina (" + Trim(c.con_ds_mac) +
              "): conexão com o concentrador fechada e leitura liberada");
}

bool TAutomacao::VerificaLimiteDescontinuidade(const TConcentrador& c) {
  if (c.con_cd_limite_descontinuidade != 0) return true;
  GravarLog(
      "Valor de Limite para descontinuidade esta igual a 0. Valor padrão e esperado são 2000 L. Favor preencher no "
      "campo con_cd_limite_descontinuidade na tabela concentrador");
  return false;
}

void TAutomacao::GravarConcentrador(TConcentrador& c) {
  c.con_ts_ultimaleitura = TDateTime{AgoraDias()};
  // Only the cycle's own columns: the POS program may have changed the others during the pass,
  // con_ds_mac among them (the claim writes it itself, when it takes a free controller).
  vConcentradorDao->AlterarDados(
      c, "con_ts_ultimaleitura,con_cd_ultimo_reg,con_ds_stringstatus,con_bl_leitura_abast_bloq_caixa", *vConexao);
}

bool TAutomacao::LeituraAbastecimentoBloqueada(TConcentrador& pConcentrador) {
  if (pConcentrador.con_bl_leitura_abast_bloq) {
    GravarLog("Leitura de Abastecimento Bloqueada pelo PDV.");
    return true;
  }
  if (!pConcentrador.con_bl_verificar_data_caixa) return false;
  const TCaixa caixa = TCaixaDao(*vConexao).getUltimoCaixaAbertoDePista();
  if (caixa.cai_cd_caixa == 0 && Trim(caixa.cai_ds_turno).empty()) return false;
  if (std::floor(caixa.cai_dt_movimento.dias) != std::floor(AgoraDias())) {
    pConcentrador.con_bl_leitura_abast_bloq_caixa = true;
    GravarLog("Leitura de Abastecimento Bloqueada pelo PDV.");
    return true;
  }
  pConcentrador.con_bl_leitura_abast_bloq_caixa = false;
  return false;
}

// ---- Fuelings ---------------------------------------------------------------------------------

void TAutomacao::lerAbastecimentos(TConcentrador& c) {
  GravarLog("lerAbastecimentos");
  if (c.con_cd_ultimo_reg == 0) c.con_cd_ultimo_reg = vAbastecimentoDao->ConsultaMaxRegCBC(c.con_cd_concentrador);
  PEquipamento driver = c.Equipamento();
  if (!driver) return;
  std::unique_ptr<TAbastecimento> a;
  try {
    a = driver->LerAbastecimento(c.con_cd_ultimo_reg);
  } catch (const std::exception& e) {
    // Not confirmed, so the controller keeps it: one that gives its oldest record until it is
    // confirmed keeps the records behind it waiting too, none lost and none stored twice.
    GravarLog("lerAbastecimentos: registro do concentrador " + std::to_string(c.con_cd_concentrador) +
              " não convertido (" + e.what() + "); fica sem confirmação e é lido de novo na próxima passagem");
    return;
  }
  if (!a) return;
  a->abt_cd_concentrador = c.con_cd_concentrador;
  a->PreencheAbastecimento(*vConexao, false);

  // The controller's last register goes with the fueling's rows: the Fusion driver reads from
  // the register after it, and a register left behind a stored fueling reads that fueling again.
  auto gravarRegistro = [&] {
    vConexao->ExecutarComParametros(
        "UPDATE concentrador SET con_cd_ultimo_reg = $1::integer WHERE con_cd_concentrador = $2::integer",
        {std::to_string(a->abt_cd_reg_automacao), std::to_string(c.con_cd_concentrador)});
  };
  bool semCaixa = false;
  bool confirmar = false;
  bool gravado = false;
  {
    // Everything from here to the commit stands or falls together: an exception rolls it back.
    TTransacao transacao(*vConexao);
    const bool valido = a->Valida(*vConexao, vAbastecimentoDao->DuplicadoDe(*a), c.con_bl_encerrante_fiscal,
                                  c.con_bl_abst_valor_zerado, c.con_cd_limite_descontinuidade,
                                  [&semCaixa] { semCaixa = true; });
    if (valido) {
      if (DuplicadoRejeitado(*a) && vConexao->ExecutarComParametros(
                                        "SELECT 1 FROM abastecimentos WHERE btrim(string_full) = btrim($1) "
                                        " AND imprimiu = 'X' AND motivo_erro LIKE 'ABASTECIMENTO DUPLICADO%' LIMIT 1",
                                        {a->abt_ds_string_full}).Linhas() > 0) {
        // The controller keeps giving a record already stored as a rejected duplicate: confirm it
        // again, store nothing more.
        GravarLog("Registro " + std::to_string(a->abt_cd_reg_automacao) +
                  " já gravado como duplicado; apenas confirmado ao concentrador");
        gravarRegistro();
        transacao.Commit();
      } else {
        if (Trim(a->abt_cd_funcionario).empty() && a->Bico() && a->Bico()->bic_cd_funcionario_responsavel > 0) {
          a->abt_cd_funcionario = TFuncionarioDao(*vConexao).Read(a->Bico()->bic_cd_funcionario_responsavel)
                                      .fun_ds_referencia;
        }
        // A row a trigger of the station dropped is no stored fueling: confirmed, it would be gone.
        if (!vAbastecimentoDao->incluir(*a))
          throw Erro("o registro " + std::to_string(a->abt_cd_reg_automacao) +
                     " não foi gravado (o banco não incluiu a linha); fica sem confirmação");
        a->FinalizaPreset(*vConexao);
        gravarRegistro();
        transacao.Commit();
        gravado = true;
      }
      confirmar = true;
    } else if (a->tipoInconsistencia == TInconsistencias::_tiCodVirgulaAlterado) {
      TBico bico = *a->Bico();
      bico.bic_ds_cod_virgula = a->abt_ds_cod_virgula;
      vBicoDao->AlterarDados(bico, "bic_ds_cod_virgula", *vConexao);
      transacao.Commit();
      GravarLog("COD VIRGULA ALTERADO.");
      RecarregarBicos(c);
      driver->AlteraPreco(a->abt_ds_codigo_cbc, a->abt_vl_preco_cadastro, TNivelPreco::PRECO_A);
      recarregar_ = true;
    } else if (a->tipoInconsistencia == TInconsistencias::_tiCodCbNaoConfigurado) {
      if (c.con_bl_descartar_abast_bico) {
        GravarLog(
            "MEMORIA INCREMENTADA POIS ESTA HABILITADA A OPÇÃO DE DESCARTAR ABASTECIMENTOS DE BICOS NÃO "
            "CADASTRADOS.");
        driver->IncrementarPonteiroAbastecimento(*a);
        c.con_cd_ultimo_reg = a->abt_cd_reg_automacao;
      }
      recarregar_ = true;
    } else if (semCaixa) {
      recarregar_ = true;
    }
  }
  if (!confirmar) return;
  c.con_cd_ultimo_reg = a->abt_cd_reg_automacao;
  if (!driver->IncrementarPonteiroAbastecimento(*a))
    GravarLog("Registro " + std::to_string(a->abt_cd_reg_automacao) +
              " gravado e não confirmado ao concentrador; será lido de novo");
  if (gravado && a->tipoInconsistencia == TInconsistencias::_tiPrecoDiferentedoCadastro) {
    if (c.con_bl_usa_cartao_preco)
      VoltaPrecoNormal(c, a->abt_ds_codigo_cbc, a->abt_cd_cliente);
    else
      driver->AlteraPreco(a->abt_ds_codigo_cbc, a->abt_vl_preco_cadastro, TNivelPreco::PRECO_A);
  }
}

// ---- Status and vehicles ----------------------------------------------------------------------

void TAutomacao::lerStatus(TConcentrador& c) {
  GravarLog("lerStatus");
  PEquipamento driver = c.Equipamento();
  c.con_ds_stringstatus = driver->LerStatus() + ";";
  const double agora = AgoraDias();
  for (TBico& b : driver->GetBicos()) {
    if (b.bic_fl_status != "F") {
      b.bic_ts_ultima_falha = {};
    } else if (b.bic_ts_ultima_falha.dias == 0) {
      b.bic_ts_ultima_falha = TDateTime{agora};
    } else if (agora - b.bic_ts_ultima_falha.dias > 15 * kMinuto) {
      GravarLog("Favor verificar " + b.bic_ds_referencia + " se encontra sem realizar comunicação!");
    }
    vBicoDao->AtualizaTotaisStatus(b);
  }
}

void TAutomacao::lerValidarCombustivel(TConcentrador& c) {
  const std::vector<TBico> bicos = vBicoDao->getListBicos("S", c.con_cd_concentrador, true);
  if (bicos.empty()) return;
  GravarLog("lerValidarCombustivel");
  TLeituraPlacaDao leituras(*vConexao);
  for (const TBico& b : bicos) {
    if (!Trim(b.bic_ds_ultima_placa).empty() || b.bic_fl_status == "F" || b.bic_fl_status == "B") continue;
    GravarLog("Bico:" + b.bic_ds_referencia + " Status:" + b.bic_fl_status);
    const TLeituraPlaca leitura = leituras.consultarUltimaPlacaPorZona(b.bic_cd_zona_camera, 3);
    if (Trim(leitura.lpl_ds_placa).empty()) continue;
    GravarLog("Bico:" + b.bic_ds_referencia + " Placa:" + leitura.lpl_ds_placa +
              " Data Hora Leitura Placa:" + FormatarDataHoraBr(leitura.lpl_ts_leitura.dias));
    if (vAbastecimentoDao->ExisteAbastecimentoAnterior(b.bic_ds_referencia, leitura.lpl_ts_leitura)) {
      GravarLog("Leitura da placa anterior ao ultimo abastecimento do bico");
      continue;
    }
    const std::string combustivel = consultarDadosCombustivel(*vConexao, leitura.lpl_ds_placa);
    GravarLog("Bico:" + b.bic_ds_referencia + " Placa:" + leitura.lpl_ds_placa + " Combustivel:" + combustivel);
    if (!combustivel.empty()) vBicoDao->AtualizaPlacaBico(b.bic_ds_referencia, leitura.lpl_ds_placa);
  }
}

void TAutomacao::VerificarCombustivelValidos(TConcentrador& c) {
  GravarLog("Verificar Combustivel Validos");
  const TResultado r = vBicoDao->ConsultarBicosPlacaProduto(c.con_cd_concentrador);
  const int cBico = r.Coluna("bic_ds_referencia");
  const int cCodigo = r.Coluna("bic_ds_concentrador");
  const int cPlaca = r.Coluna("fip_ds_placa");
  const int cProduto = r.Coluna("pro_fl_tipo_combustivel");
  const int cCarro = r.Coluna("fip_tipo_web_posto");
  for (int i = 0; i < r.Linhas(); ++i) {
    const std::string placa(r.Texto(i, cPlaca));
    const std::string carro(r.Texto(i, cCarro));
    const std::string produto = Trim(std::string(r.Texto(i, cProduto)));
    GravarLog("Tabela Produtos#13GASOLINA:G|H#13ALCOOL:A|B#13DIESEL:D|E");
    GravarLog("Placa:" + placa + " Produto Carro:" + carro + " Produto Zelvano:" + produto);
    // A vehicle whose fuel is not known is no mismatch: the pump is not stopped for it.
    if (carro.empty() || produto.empty() || carro.find(produto) != std::string::npos) continue;
    if (vBicoDao->ConsultarPlacaDesbloqueada(placa)) continue;
    const std::string bico(r.Texto(i, cBico));
    GravarLog("Bloqueia Bico:" + bico);
    c.Equipamento()->AlteraEstadoBico(std::string(r.Texto(i, cCodigo)), TEquipamentoModoBomba::ParaAbastecimento);
  }
}

// ---- Prices -----------------------------------------------------------------------------------

void TAutomacao::LerPrecosAutomacao(TConcentrador& c) {
  for (TBico& b : vBicoDao->getListBicosSemPrecoAutomacao(c.con_cd_concentrador)) {
    b.bic_vl_preco_automacao = c.Equipamento()->LeituraTotaisBico(b.bic_ds_concentrador).Preco;
    vBicoDao->AlterarDados(b, "bic_vl_preco_automacao", *vConexao);
  }
}

void TAutomacao::trocarPreco(TConcentrador& c) {
  GravarLog("trocarPreco");
  TTrocaPrecoDao trocas(*vConexao);
  const std::string concentrador = std::to_string(c.con_cd_concentrador);
  // A change the station replaced by a newer one is never sent again: the pump would sell at the
  // superseded price until the newer frame came, and the older one would be booked over it.
  for (const TTrocaPrecoDao::Substituida& s : trocas.EncerrarSubstituidas())
    GravarLog("trocarPreco: a troca " + std::to_string(s.troca) + " do produto " + s.produto +
              " foi substituída pela troca " + std::to_string(s.nova) +
              ": encerrada, não é mais enviada a nenhum bico");
  std::vector<TTrocaPreco> pendentes = trocas.getTrocas();
  // What is kept of a change goes once it is done or withdrawn.
  const auto pendente = [&pendentes](int32_t troca) {
    return std::any_of(pendentes.begin(), pendentes.end(),
                       [troca](const TTrocaPreco& t) { return t.prp_cd_troca_preco == troca; });
  };
  std::erase_if(precosRecusados_, [&](const auto& r) { return !pendente(r.first.first); });
  for (TTrocaPreco& troca : pendentes) {
    try {
      std::vector<TBico> bicos = vBicoDao->getListBicosPorProduto(troca.prp_cd_produto, c.con_cd_concentrador, "S");
      bool registrada = false;
      if (!bicos.empty()) {
        const std::set<std::string> registrados = trocas.BicosRegistrados(troca.prp_cd_troca_preco);
        bool encerrada = false;
        GravarLog("Existem   " + std::to_string(bicos.size()) + "Bicos configurados para o produto:" +
                  troca.prp_cd_produto + " Concentrador:" + concentrador);
        for (TBico& b : bicos) {
          GravarLog("trocarPreco - Bico: " + b.bic_ds_referencia);
          double preco = troca.prp_vl_preco;
          if (b.bic_fl_tabela_preco == "B" && troca.app_vl_tabela_preco > 0) {
            preco = troca.app_vl_tabela_preco;
            GravarLog("trocarPreco - Bico: " + b.bic_ds_referencia + " - preco B");
          } else if (b.bic_fl_tabela_preco == "C" && troca.app_vl_preco_venda_c > 0) {
            preco = troca.app_vl_preco_venda_c;
            GravarLog("trocarPreco - Bico: " + b.bic_ds_referencia + " - preco C");
          }
          // A nozzle the change was booked on, by this host or another before or since a restart,
          // is neither sent it nor booked again.
          if (registrados.contains(b.bic_ds_referencia)) continue;
          // The booking writes the level A price onto the nozzle and the product, whatever level
          // was sent: neither may be 0.
          if (!PrecoParaEnviar(std::min(preco, troca.prp_vl_preco), b.bic_ds_referencia, "trocarPreco")) continue;
          const std::pair<int32_t, std::string> bico{troca.prp_cd_troca_preco, b.bic_ds_referencia};
          // A price the nozzle cannot take as it stands (its field too narrow, no decimal code) is
          // not sent again, nor booked: the pump still sells at its old price. Tried once per
          // change, nozzle, decimal code and price, so it is logged once; a new decimal code or
          // price is tried afresh.
          const std::string assinatura = b.bic_ds_cod_virgula + "|" + TextoDecimal(preco);
          if (const auto r = precosRecusados_.find(bico); r != precosRecusados_.end() && r->second == assinatura)
            continue;
          // Each send can take its retries: a newer change authorised meanwhile stops this one
          // before the next nozzle is sent it (the next pass ends it).
          if (!trocas.Vigente(troca.prp_cd_troca_preco)) {
            encerrada = true;
            break;
          }
          const auto [aceito, recusado] = Tentar(*ambiente_, 12, 0, "10", [&] {
            const retornoTrocaPreco r = c.Equipamento()->AlteraPreco(b.bic_ds_concentrador, preco, TNivelPreco::PRECO_A);
            return std::pair{r, r.sucesso};
          });
          if (recusado) {
            precosRecusados_[bico] = assinatura;
            GravarLogErro("trocarPreco: o preço " + TextoDecimal(preco) + " não pode ser enviado ao bico " +
                          b.bic_ds_referencia + "; a troca não foi registrada para ele");
            continue;
          }
          precosRecusados_.erase(bico);
          if (!aceito)
            GravarLogErro("trocarPreco: o bico " + b.bic_ds_referencia + " recusou o preço " + TextoDecimal(preco) +
                          " em todas as tentativas; a troca foi registrada");
          // Booked whether or not the pump took it: the POS program and the fuel book read the
          // booking, and the next fueling at another price sends the registered price again.
          TTransacao t(*vConexao);
          troca.confirmaTroca(*vConexao, b);
          t.Commit();
          registrada = true;
        }
        // The nozzles that refused it do not hold the change open for the others: it is done
        // once all the rest carry it, whichever pass that happens in.
        if (!encerrada && troca.prp_fl_situacao != "S" && troca.prp_vl_preco > 0) {
          std::vector<std::string> semTroca;
          for (const auto& [recusa, assinatura] : precosRecusados_)
            if (recusa.first == troca.prp_cd_troca_preco) semTroca.push_back(recusa.second);
          troca.verificaConclusao(*vConexao, c.con_cd_concentrador, semTroca);
        }
      } else {
        GravarLog("Bicos nao configurados para o produto:" + troca.prp_cd_produto + " Concentrador:" + concentrador);
        if (vBicoDao->getListBicosPorProduto(troca.prp_cd_produto, 0, "S").empty()) {
          TTransacao t(*vConexao);
          troca.prp_fl_situacao = "S";
          trocas.AlterarDados(troca, "prp_fl_situacao", *vConexao);
          t.Commit();
        }
      }
      // Only a pass that booked a price clears the product's card-price processes: one that moved
      // none, on this controller or at all, leaves them as they are.
      if (registrada) trocas.LimpaRegistrosCartaoPreco(troca.prp_cd_produto);
    } catch (const std::exception& e) {
      GravarLog(e.what());
      if (vConexao->EmTransacao()) vConexao->Rollback();
    }
  }
}

void TAutomacao::AtualizarPrecosBC(TConcentrador& c) {
  const TModeloEquipamento modelo = c.getModelo();
  if (modelo != TModeloEquipamento::HORUSTECH && modelo != TModeloEquipamento::CBC &&
      modelo != TModeloEquipamento::EZTECH)
    return;
  // A protocol without levels would put the B or C price on the level the pump sells at.
  const std::optional<LinhaDriver> linha = ambiente_->LinhaDoProtocolo(c.con_ds_protocolo);
  if (linha && !linha->niveisPreco) return;
  struct Nivel {
    TNivelPreco nivel;
    const char* sufixo;
    const char* coluna;
  };
  for (const Nivel& n : {Nivel{TNivelPreco::PRECO_B, "b", "preco_b"}, Nivel{TNivelPreco::PRECO_C, "c", "preco_c"}}) {
    const TResultado r = n.nivel == TNivelPreco::PRECO_B ? vBicoDao->ConsultarBicosPrecoBParaAlterar(c.con_cd_concentrador)
                                                         : vBicoDao->ConsultarBicosPrecoCParaAlterar(c.con_cd_concentrador);
    const int cPreco = r.Coluna(std::string("preco_produto_") + n.sufixo);
    const int cCodigo = r.Coluna("codcb");
    const int cBico = r.Coluna("codbom");
    for (int i = 0; i < r.Linhas(); ++i) {
      const double preco = TextoPontoParaDouble(r.Texto(i, cPreco));
      if (!c.Equipamento()->AlteraPreco(std::string(r.Texto(i, cCodigo)), preco, n.nivel).sucesso) continue;
      vConexao->ExecutarComParametros(std::string("UPDATE bombas SET ") + n.coluna + " = $1::double precision "
                                      " WHERE codbom = $2",
                                      {TextoDecimalPonto(preco), std::string(r.Texto(i, cBico))});
    }
  }
}

void TAutomacao::BloquearDesbloquearBicos(TConcentrador& c) {
  // The flag says what the pump holds: it is written once the controller took the command, so
  // a command it did not answer is sent again on the next pass. Without the company's blocking
  // by command no block was ever sent, and the flag alone blocks.
  const bool porComando = vEmpresa.pcx_bl_bloq_bico_qtd_aberto;
  PEquipamento driver = c.Equipamento();
  for (TBico& b : vBicoDao->getListBicosParaDesbloquear(c.con_cd_concentrador)) {
    if (!driver->AlteraEstadoBico(b.bic_ds_concentrador, TEquipamentoModoBomba::HabilitarSensor) && porComando) {
      GravarLog("Bico " + b.bic_ds_referencia + ": o concentrador não confirmou o desbloqueio; fica bloqueado");
      continue;
    }
    b.bic_bl_bloq_num_abast = false;
    vBicoDao->AlterarDados(b, "bic_bl_bloq_num_abast", *vConexao);
  }
  for (TBico& b : vBicoDao->getListBicosParaBloquear(c.con_cd_concentrador)) {
    if (porComando &&
        !(driver->AlteraEstadoBico(b.bic_ds_concentrador, TEquipamentoModoBomba::DesabilitarSensor) &&
          driver->AlteraEstadoBico(b.bic_ds_concentrador, TEquipamentoModoBomba::Bloqueia))) {
      GravarLog("Bico " + b.bic_ds_referencia + ": o concentrador não confirmou o bloqueio; fica desbloqueado");
      continue;
    }
    b.bic_bl_bloq_num_abast = true;
    vBicoDao->AlterarDados(b, "bic_bl_bloq_num_abast", *vConexao);
  }
}

// ---- Presets ----------------------------------------------------------------------------------

void TAutomacao::ProcessaPreset(TConcentrador& c) {
  TPresetDao presets(*vConexao);
  // Only a preset of this controller's nozzles: another controller's pump under the same code
  // must not be released.
  TPreset preset = presets.getUltimoPreset(c.con_cd_concentrador);
  if (preset.idpreset == 0) return;
  const TFuncionario funcionario = TFuncionarioDao(*vConexao).ReadReferencia(preset.matfuncionario);
  const TBico bico = vBicoDao->Read(preset.codcb);
  if (bico.bic_fl_status != "L" && bico.bic_fl_status != "P" && bico.bic_fl_status != "B") {
    preset.situacao = "N";
    presets.AlterarDados(preset, "situacao", *vConexao);
    return;
  }
  GravarLog("Preset Bico:" + bico.bic_ds_concentrador + " Valor:" + TextoDecimal(preset.valor) +
            " Preco Especial:" + TextoDecimal(preset.preco_especial));
  PEquipamento driver = c.Equipamento();
  if (preset.preco_especial != 0 &&
      !driver->AlteraPreco(bico.bic_ds_concentrador, preset.preco_especial, TNivelPreco::PRECO_A).sucesso)
    return;
  bool enviado = false;
  try {
    if (c.getModelo() == TModeloEquipamento::WAYNEFUSION) {
      enviado = driver->Preset(bico.bic_ds_concentrador, preset.valor);
    } else {
      enviado = driver->PresetIdentificado(bico.bic_ds_concentrador, preset.valor,
                                           PrimeiraTag(funcionario.fup_ds_identfid), TIdentificadorPreset::Frentista,
                                           preset.pbb_cd_tipo_preset == 0 ? TTipoPreset::Volume : TTipoPreset::Dinheiro,
                                           true);
    }
  } catch (const std::exception& e) {
    // A preset the driver refuses to frame (an attendant without a proper tag) stays pending and
    // must not hold back the card-price and tag steps of the controller.
    GravarLog("Preset " + std::to_string(preset.idpreset) + " não enviado: " + e.what());
    return;
  }
  if (!enviado) return;
  preset.situacao = "E";
  presets.AlterarDados(preset, "situacao", *vConexao);
}

// ---- Card prices ------------------------------------------------------------------------------

bool TAutomacao::TentarPrecoCartao(TConcentrador& c, const std::string& codigo, double preco, const std::string& recusa,
                                   const std::function<std::pair<retornoTrocaPreco, bool>()>& tentativa) {
  std::string virgula;
  for (const TBico& b : c.Equipamento()->GetBicos())
    if (b.bic_ds_concentrador == codigo) virgula = b.bic_ds_cod_virgula;
  const std::string chave = std::to_string(c.con_cd_concentrador) + "|" + codigo + "|" + virgula + "|" + Preco3(preco);
  if (precosCartaoRecusados_.contains(chave)) return false;
  const auto [aceito, recusado] = Tentar(*ambiente_, 6, 1, "5", tentativa);
  if (!recusado) return aceito;
  precosCartaoRecusados_.insert(chave);
  GravarLogErro(recusa);
  return false;
}

bool TAutomacao::VoltarPreco(TConcentrador& c, const TCartaoPreco& b, const char* oque) {
  const std::string recusa = std::string(oque) + ": o preço " + TextoDecimal(b.crp_vl_preco_calculado) +
                             " não pode ser enviado ao bico " + b.bic_ds_referencia + "; ele fica no preço do cartão";
  return TentarPrecoCartao(c, b.crp_ds_codigo_concentrador, b.crp_vl_preco_calculado, recusa, [&] {
    const retornoTrocaPreco troca =
        c.Equipamento()->AlteraPreco(b.crp_ds_codigo_concentrador, b.crp_vl_preco_calculado, TNivelPreco::PRECO_A);
    return std::pair{troca, troca.sucesso};
  });
}

void TAutomacao::finalizaProcessoCartaoPrecoInterrompido(TConcentrador& c) {
  GravarLog("finalizaProcessoCartaoPrecoInterrompido");
  TCartaoPrecoDao cartoes(*vConexao);
  const std::vector<TCartaoPreco> bicos =
      cartoes.getListBicoProcessoInterrompido(c.con_cd_tempo_retorno, c.con_cd_concentrador);
  if (bicos.empty()) return;
  GravarLog("Numero Bicos Para Retornar Preco" + std::to_string(bicos.size()));
  std::vector<std::pair<std::string, bool>> voltas;
  for (const TCartaoPreco& b : bicos) {
    GravarLog("Volta Preco por Tempo Bico:" + b.bic_ds_referencia + " Codigo Concentrador:" +
              b.crp_ds_codigo_concentrador);
    const bool voltou = PrecoParaEnviar(b.crp_vl_preco_calculado, b.bic_ds_referencia, "Volta Preco por Tempo") &&
                        VoltarPreco(c, b, "Volta Preco por Tempo");
    voltas.emplace_back(b.crp_ds_codigo_concentrador, voltou);
  }
  ConfirmarVolta(cartoes, *vBicoDao, c.con_cd_concentrador, voltas);
}

void TAutomacao::lerCartaoTrocaPreco(TConcentrador& c) {
  GravarLog("lerCartaoTrocaPreco");
  PEquipamento driver = c.Equipamento();
  TCartaoPrecoDao cartoes(*vConexao);
  for (const equipamento::TCartaoNaoCadastrado& lido : driver->LerCartaoNaoCadastrado()) {
    GravarLog("Cartao:" + lido.Cartao + " Sensor:" + lido.Sensor + " Data Hora:" + FormatarDataHoraBr(lido.DataHora.dias));
    vorzo::TCartaoNaoCadastrado evento;
    evento.cnc_ts_evento = lido.DataHora;
    evento.cnc_ds_sensor = lido.Sensor;
    evento.cnc_ds_cartao = lido.Cartao;
    evento.cnc_cd_concentrador = c.con_cd_concentrador;
    TCartaoNaoCadastradoDao(*vConexao).incluir(evento);

    if (c.getModelo() == TModeloEquipamento::EZTECH &&
        cartoes.cartaoJaInformado(lido.Cartao, lido.Sensor, c.con_cd_concentrador, lido.DataHora)) {
      TAlteracaoPrecoCartaoDao processos(*vConexao);
      for (TAlteracaoPrecoCartao& p :
           processos.getCartaoProcessoAbertoDataMenor(lido.Sensor, lido.Cartao, c.con_cd_concentrador, lido.DataHora)) {
        p.apc_ts_evento = lido.DataHora;
        processos.AlterarDados(p, "apc_ts_evento", *vConexao);
      }
      GravarLog("Processo já em andamento.");
      continue;
    }

    for (const TCartaoPreco& b : cartoes.getListBicoPrecoCartao(lido.Cartao, lido.Sensor, c.con_cd_concentrador)) {
      const std::string& codigo = b.crp_ds_codigo_concentrador;
      GravarLog("Bico:" + b.bic_ds_referencia + " Codigo Concentrador:" + codigo + " Preço Calculado:" +
                Preco3(b.crp_vl_preco_calculado) + " Nivel:" + b.crp_fl_base_preco);
      if (!PrecoParaEnviar(b.crp_vl_preco_calculado, b.bic_ds_referencia, "lerCartaoTrocaPreco")) continue;
      bool aceito = false;
      const std::string recusa = "lerCartaoTrocaPreco: o preço " + TextoDecimal(b.crp_vl_preco_calculado) +
                                 " não pode ser enviado ao bico " + b.bic_ds_referencia +
                                 "; o preço do cartão não foi aplicado";
      const bool conferido = TentarPrecoCartao(c, codigo, b.crp_vl_preco_calculado, recusa, [&] {
        const retornoTrocaPreco troca = driver->AlteraPreco(codigo, b.crp_vl_preco_calculado, TNivelPreco::PRECO_A);
        // Nothing was sent: there is nothing to read back.
        if (troca.recusado) return std::pair{troca, false};
        const retornoTotaisBico lidos = driver->LeituraTotaisBico(codigo);
        aceito = aceito || troca.sucesso;
        return std::pair{troca, troca.sucesso && std::abs(lidos.Preco - troca.precoFormatado) < kToleranciaPreco};
      });
      if (!conferido && !aceito) continue;
      if (!conferido)
        GravarLog("Bico:" + b.bic_ds_referencia + " aceitou o preço " + Preco3(b.crp_vl_preco_calculado) +
                  " sem que a leitura o confirmasse; o processo é registrado para a volta do preço");
      // Recorded whenever the pump took the change, so that the timed return restores the price.
      TAlteracaoPrecoCartao processo;
      processo.apc_ts_evento = lido.DataHora;
      processo.apc_ds_sensor = lido.Sensor;
      processo.apc_ds_cartao = lido.Cartao;
      processo.apc_ds_cod_concentrador = codigo;
      processo.apc_vl_preco_alterado = b.crp_vl_preco_calculado;
      processo.apc_bl_processo_concluido = false;
      processo.apc_cd_concentrador = c.con_cd_concentrador;
      processo.apc_fl_nivel_preco = b.crp_fl_base_preco;
      TAlteracaoPrecoCartaoDao(*vConexao).incluir(processo);
    }
  }
}

void TAutomacao::VoltaPrecoNormal(TConcentrador& pConcentrador, const std::string& pCodigoConcentrador,
                                  const std::string& vCodigoCliente) {
  TCartaoPrecoDao cartoes(*vConexao);
  std::vector<std::pair<std::string, bool>> voltas;
  for (const TCartaoPreco& b :
       cartoes.getListBicoPrecoNormal(pCodigoConcentrador, vCodigoCliente, pConcentrador.con_cd_concentrador)) {
    const std::string& codigo = b.crp_ds_codigo_concentrador;
    GravarLog("Bico:" + b.bic_ds_referencia + " Codigo Concentrador:" + codigo + "Preço:" +
              Preco3(b.crp_vl_preco_calculado));
    const bool voltou = PrecoParaEnviar(b.crp_vl_preco_calculado, b.bic_ds_referencia, "VoltaPrecoNormal") &&
                        VoltarPreco(pConcentrador, b, "VoltaPrecoNormal");
    voltas.emplace_back(codigo, voltou);
  }
  ConfirmarVolta(cartoes, *vBicoDao, pConcentrador.con_cd_concentrador, voltas);
}

// ---- Identification tags ----------------------------------------------------------------------

void TAutomacao::SincronizarCartoesIdentificacao(TConcentrador& c) {
  Sincronizacao& s = sincronizacao_;
  TFuncionarioDao funcionarios(*vConexao);
  if (!s.verificada) {
    // Read once per pass and applied to every synchronising controller: the digest is set only
    // once all of them hold the tag.
    s.verificada = true;
    s.mudanca = funcionarios.temMudancaNosCartoesIdentificao();
    if (s.mudanca) s.funcionarios = funcionarios.getFuncionariosParaSincronizarIDF();
  }
  if (!s.mudanca || s.funcionarios.empty()) return;
  ++s.controladores;
  PEquipamento driver = c.Equipamento();
  ListaCartoesIdentificacao lista = driver->ConsultarListaCartoesIdentificacao();
  if (!lista.completa) {
    // A card missing from a partial list may still be in the controller: nothing is deleted, and
    // nobody counts as synchronised.
    GravarLog("Lista de cartões do concentrador " + std::to_string(c.con_cd_concentrador) +
              " incompleta; sincronização adiada");
    s.incompleta = true;
    return;
  }
  for (TCartaoIdenficacao& cartao : lista.cartoes) cartao.excluir = true;
  for (const TFuncionario& f : s.funcionarios) {
    const std::string tag = PrimeiraTag(f.fup_ds_identfid);
    GravarLog("Cartao Cadastro:" + tag);
    bool presente = false;
    for (TCartaoIdenficacao& cartao : lista.cartoes) {
      if (Trim(cartao.Cartao) != tag) continue;
      presente = true;
      if (f.fun_fl_inativo == "N") cartao.excluir = false;
    }
    if (presente) continue;
    CadastroCartaoFuncionario cadastro;
    cadastro.Nome = f.fun_ds_funcionario;
    cadastro.Codigo = f.fun_ds_referencia;
    cadastro.Cartao = tag;
    cadastro.Controle = "7";
    cadastro.Permissao = "2";
    cadastro.VerificarStatus = false;
    cadastro.TurnoInicio = f.fun_tm_inicio_turno;
    cadastro.TurnoFim = f.fun_tm_final_turno;
    GravarLog("Cadastra Tag:" + tag);
    if (f.fun_fl_inativo == "S") continue;
    if (driver->CadastrarCartaoIdentificacao(cadastro) != TRetornoCadastroCartao::Cadastrado)
      s.pendentes.insert(f.fun_cd_funcionario);
  }
  for (const TCartaoIdenficacao& cartao : lista.cartoes) {
    if (!cartao.excluir) continue;
    GravarLog("Excluir Tag:" + cartao.Cartao);
    driver->ExcluirCartaoIdentificacao(cartao);
  }
}

void TAutomacao::ConcluirSincronizacao() {
  Sincronizacao& s = sincronizacao_;
  if (s.controladores == 0 || s.incompleta) return;
  TFuncionarioDao funcionarios(*vConexao);
  for (TFuncionario& f : s.funcionarios) {
    if (s.pendentes.contains(f.fun_cd_funcionario)) continue;
    f.fun_ds_md5_cartao_idf = f.fun_ds_md5;
    funcionarios.AlterarDados(f, "fun_ds_md5_cartao_idf", *vConexao);
  }
}

}  // namespace vorzo
