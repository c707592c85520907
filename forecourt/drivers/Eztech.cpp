#include "forecourt/drivers/Eztech.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "forecourt/drivers/MensagensEz.hpp"
#include "forecourt/drivers/RotinasDriver.hpp"
#include "framework/DataHora.hpp"
#include "framework/Erro.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Relogio.hpp"
#include "framework/Texto.hpp"
#include "platform/TextoCom.hpp"

namespace vorzo::equipamento {

namespace {

using plataforma::TTextoComSaida;

constexpr const char* kTagVazia = "0000000000000000";
// A hose id reaches the library in 16 bits (TagAuthorise), so it holds no more hoses than this:
// a larger count is no count to walk.
constexpr std::int32_t kMaiorTotalMangueiras = std::numeric_limits<std::int16_t>::max();
// What the library takes as a double still has to be a value a pump shows: a preset amount or
// volume of at most four integer digits and two decimals (the preset field of the station's other
// controllers), a unit price of at most four integer digits and three decimals.
constexpr int kPresetInteiros = 4, kPresetCasas = 2;
constexpr int kPrecoInteiros = 4, kPrecoCasas = 3;
// A date-time the calendar holds (years 1 to 9999).
constexpr double kMenorDataHora = -693593.0;
constexpr double kMaiorDataHora = 2958466.0;

// A wide text handed to the library, freed after the call.
class TextoEntrada {
 public:
  explicit TextoEntrada(std::string_view utf8) : texto_(plataforma::AlocarTextoComUtf8(utf8)) {}
  ~TextoEntrada() { plataforma::LiberarTextoCom(texto_); }
  TextoEntrada(const TextoEntrada&) = delete;
  TextoEntrada& operator=(const TextoEntrada&) = delete;
  operator plataforma::TextoCom() const { return texto_; }

 private:
  plataforma::TextoCom texto_;
};

std::string DataHoraTexto(double dias) {
  if (!std::isfinite(dias) || dias < kMenorDataHora || dias >= kMaiorDataHora) return {};
  return FormatarDataHoraBr(dias);
}

// A count of the library's past `limite` (the environment's most card slots a scan reads) is no
// count to walk: logged, and cut to the limit. True when it was cut.
bool LimitarContagem(std::int32_t& total, int limite, const char* contagem, const char* oque) {
  if (limite <= 0) limite = kLimiteSlotsCartoesPadrao;
  if (total <= limite) return false;
  GravarLog(std::string(contagem) + ":" + std::to_string(total) + " além do limite de " + std::to_string(limite) + " " +
            oque);
  total = limite;
  return true;
}

// A text of the library's that goes into a field of the delivery text: without the separator, or
// a tag holding one would shift every later field (the nozzle code among them).
std::string SemSeparador(std::string texto) {
  texto.erase(std::remove(texto.begin(), texto.end(), ';'), texto.end());
  return texto;
}

std::int32_t Inteiro32(std::string_view texto) {
  return static_cast<std::int32_t>(
      TextoParaInteiro(texto, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Minutes of the day of a time.
std::int16_t Minutos(TTime t) {
  const PartesDataHora p = DecodificarDataHora(t.dias - std::floor(t.dias));
  return static_cast<std::int16_t>(p.hora * 60 + p.minuto);
}

}  // namespace

bool VerificaRetornoEZ(std::int32_t codigo, bool logarSucesso) {
  if (codigo == 0) {
    if (logarSucesso) GravarLog("EzGOODResult");
    return true;
  }
  GravarLog("Retorno:" + std::to_string(codigo) + " = " + std::string(MensagemRetornoEz(codigo)));
  return false;
}

std::string LetraEstadoEz(int estado) {
  switch (estado) {
    case 0: case 1: case 2: case 16: case 17:
      return "F";
    case 3: case 6:
      return "B";
    case 4: case 5: case 14: case 18:
      return "L";
    case 7: case 8: case 9: case 10: case 12:
      return "A";
    case 11: case 13: case 15:
      return "C";
    default:
      return {};
  }
}

TEztech::TEztech(const CriacaoDriver& criacao) : TEztech(criacao, std::make_unique<TEZClient>()) {}

TEztech::TEztech(const CriacaoDriver& criacao, std::unique_ptr<TEZClient> cliente)
    : ambiente_(AmbienteOuPadrao(criacao.ambiente)),
      EZInterface(std::move(cliente)),
      vBicos(criacao.bicos ? criacao.bicos : std::make_shared<TListaBicos>()),
      Fler_status_concentrador(criacao.lerStatus) {}

TEztech::~TEztech() {
  if (logado_ && EZInterface && EZInterface->IsLoaded()) {
    try {
      VerificaRetornoEZ(EZInterface->ClientLogoff(), false);
    } catch (...) {
      // A destructor lets nothing out; the log line, if any, is all there is.
    }
  }
}

bool TEztech::Carregada(const char* operacao) const {
  if (EZInterface && EZInterface->IsLoaded()) return true;
  GravarLog(std::string("EZClient.dll não carregada: ") + operacao + " não executado");
  return false;
}

void TEztech::updateBicos(std::vector<TBico> bicos) {
  vBicos->Substituir(std::move(bicos));
  if (logado_ && EZInterface->IsLoaded()) MapeiaHosesEZ();
}

// ---- Nozzle lookups ----

std::int32_t TEztech::GetPaBico(std::string_view codigo) const {
  const TBico* b = vBicos->PorCodigoConcentrador(codigo);
  return b ? b->bic_cd_pa_eztech : -1;
}
std::int32_t TEztech::GetHoseBico(std::string_view codigo) const {
  const TBico* b = vBicos->PorCodigoConcentrador(codigo);
  return b ? b->bic_cd_hose_eztech : -1;
}
std::int32_t TEztech::GetHoseNumberBico(std::string_view codigo) const {
  const TBico* b = vBicos->PorCodigoConcentrador(codigo);
  return b ? b->bic_cd_hose_number_eztech : -1;
}
std::string TEztech::GetBicoPorHose(std::int32_t hose) const {
  for (const TBico& b : vBicos->Bicos())
    if (b.bic_cd_hose_eztech == hose) return b.bic_ds_concentrador;
  return {};
}

// ---- Connection ----

bool TEztech::Conectar(TEquipamentoProtocolo, TTipoStringFull, const std::string& Porta, const std::string& IP) {
  if (!EZInterface->IsLoaded()) return false;
  vIp = IP;
  vPorta = Inteiro32(Porta);
  if (!ConectarEZ()) return false;
  MapeiaHosesEZ();
  EZInterface->SetDateTime(AgoraDias());
  return true;
}

bool TEztech::Conectar(TModeloEquipamento, TEquipamentoProtocolo pTipoProtocolo, TTipoStringFull pTipoStringFull,
                       const std::string& Porta, const std::string& IP) {
  return Conectar(pTipoProtocolo, pTipoStringFull, Porta, IP);
}

bool TEztech::ConectarEZ() {
  TEZClient& ez = *EZInterface;
  if (logado_) {
    // A log-on that threw after the server took it (a version text without its number, a nozzle
    // code that is none) left its session open, and the server refuses a second session of the
    // same client id.
    VerificaRetornoEZ(ez.ClientLogoff(), false);
    logado_ = false;
  }
  GravarLog("IP:" + vIp);
  GravarLog("ClientLogonEx");
  {
    const TextoEntrada servidor(vIp);
    // A failed log-on is not a connection: the reading cycle must see the controller down.
    if (!VerificaRetornoEZ(ez.ClientLogonEx(vPorta, 1, servidor, 5123, 5124, 10000, 0, 0, 0), true)) return false;
  }
  logado_ = true;
  GravarLog("GetPumpsCount");
  std::int32_t bombas = 0;
  VerificaRetornoEZ(ez.GetPumpsCount(&bombas), true);
  if (Fler_status_concentrador) {
    GravarLog("SetDateTime");
    VerificaRetornoEZ(ez.SetDateTime(AgoraDias()), true);
  }
  TTextoComSaida versao;
  VerificaRetornoEZ(ez.ServerVersion(versao.Endereco()), false);
  const std::string texto = versao.Utf8();
  GravarLog("ServerVersion:" + texto);
  vVersao = static_cast<int>(Inteiro32(SubstituirTexto(Trim(UltimosCaracteres(texto, 7)), ",", "")));
  GravarLog("Versao Formatada:" + std::to_string(vVersao));
  return true;
}

void TEztech::MapeiaHosesEZ() {
  TEZClient& ez = *EZInterface;
  struct Mangueira {
    std::int32_t id = 0, numero = 0, bomba = 0, fisico = 0;
  };
  std::vector<Mangueira> mangueiras;
  GravarLog("ListaHoseLog");
  std::int32_t total = 0;
  if (VerificaRetornoEZ(ez.GetHosesCount(&total), false)) {
    if (total > kMaiorTotalMangueiras) {
      GravarLog("GetHosesCount:" + std::to_string(total) + " além das " + std::to_string(kMaiorTotalMangueiras) +
                " mangueiras que a biblioteca comporta");
      total = kMaiorTotalMangueiras;
    }
    // The first hose that cannot be read ends the list: the nozzles of the hoses after it stay
    // without a hose, as they always did.
    for (std::int32_t i = 1; i <= total; ++i) {
      Mangueira m;
      std::int32_t tanque = 0;
      double teoValor = 0, teoVolume = 0, eletValor = 0, eletVolume = 0;
      if (!VerificaRetornoEZ(ez.GetHoseByOrdinal(i, &m.id), false) ||
          !VerificaRetornoEZ(ez.GetHoseProperties(m.id, &m.numero, &m.bomba, &tanque, &m.fisico, &teoValor,
                                                  &teoVolume, &eletValor, &eletVolume),
                             false))
        break;
      GravarLog("HoseID:" + std::to_string(m.id) + "\r\nNumberHose:" + std::to_string(m.numero) +
                "\r\nPumpId:" + std::to_string(m.bomba) + "\r\nTankId:" + std::to_string(tanque) +
                "\r\nPhysicalNumber:" + std::to_string(m.fisico) + "\r\nMtrTheoVolue:" + TextoDecimal(teoValor) +
                "\r\nMtrTheoVolume:" + TextoDecimal(teoVolume) + "\r\nMtrElecValue:" + TextoDecimal(eletValor));
      mangueiras.push_back(m);
    }
  }
  // Every nozzle starts without a hose, so that a code that is not a number (the conversion error
  // leaves here) leaves no nozzle with the mapping of an older list.
  for (TBico& b : vBicos->Bicos()) b.bic_cd_pa_eztech = b.bic_cd_hose_eztech = b.bic_cd_hose_number_eztech = -1;
  for (TBico& b : vBicos->Bicos()) {
    const std::int32_t n = Inteiro32(Trim(b.bic_ds_concentrador));
    for (const Mangueira& m : mangueiras) {
      if (m.fisico != n) continue;
      b.bic_cd_pa_eztech = m.bomba;
      b.bic_cd_hose_eztech = m.id;
      b.bic_cd_hose_number_eztech = m.numero;
      break;
    }
  }
}

// ---- Deliveries ----

std::unique_ptr<TAbastecimento> TEztech::LerAbastecimento(int32_t) {
  if (!Carregada("LerAbastecimento")) return nullptr;
  TEZClient& ez = *EZInterface;
  if (!VerificaRetornoEZ(ez.TestConnection(), false)) return nullptr;
  std::int32_t ordinal = 1;
  if (vVersao > 2572) {
    std::int32_t total = 0;
    if (!VerificaRetornoEZ(ez.GetDeliveriesCount(&total), false)) return nullptr;
    GravarLog("Ct:" + std::to_string(total));
    if (total == 0) return nullptr;
    ordinal = total;
  }
  std::int32_t id = 0;
  if (!VerificaRetornoEZ(ez.GetDeliveryByOrdinal(ordinal, &id), false)) return nullptr;

  std::int32_t hose = 0, bloqueada = 0, reservada = 0, atendente = 0, idade = 0, duracao = 0, clienteCartao = 0;
  std::int16_t estado = 0, tipo = 0, nivel = 0;
  double volume = 0, preco = 0, valor = 0, volume2 = 0, concluida = 0, limpa = 0;
  double volAnt = 0, vol2Ant = 0, valAnt = 0, volNovo = 0, vol2Novo = 0, valNovo = 0;
  std::int64_t tag = 0;
  if (!VerificaRetornoEZ(ez.GetDeliveryPropertiesEx3(id, &hose, &estado, &tipo, &volume, &nivel, &preco, &valor,
                                                     &volume2, &concluida, &bloqueada, &reservada, &atendente,
                                                     &idade, &limpa, &volAnt, &vol2Ant, &valAnt, &volNovo,
                                                     &vol2Novo, &valNovo, &tag, &duracao, &clienteCartao),
                         false))
    return nullptr;

  std::string tagAtendente;
  if (atendente > 0) {
    std::int32_t numero = 0;
    std::int16_t a1 = 0, a2 = 0, b1 = 0, b2 = 0, habilitado = 0;
    TTextoComSaida nome, curto, senha, t;
    if (VerificaRetornoEZ(ez.GetAttendantPropertiesEx(atendente, &numero, nome.Endereco(), curto.Endereco(),
                                                      senha.Endereco(), t.Endereco(), &a1, &a2, &b1, &b2,
                                                      &habilitado),
                          false))
      tagAtendente = SemSeparador(t.Utf8());
  }
  std::string tagCliente;
  bool clienteLido = false;
  if (clienteCartao > 0) {
    std::int32_t numero = 0;
    std::int16_t habilitado = 0;
    TTextoComSaida nome, t;
    clienteLido = VerificaRetornoEZ(
        ez.GetCardClientProperties(clienteCartao, &numero, nome.Endereco(), t.Endereco(), &habilitado), false);
    if (clienteLido) tagCliente = SemSeparador(t.Utf8());
  }

  auto r = [](double v) { return TextoDecimal(v) + ";"; };
  auto i = [](std::int64_t v) { return std::to_string(v) + ";"; };
  std::string texto = i(id) + i(hose) + i(estado) + i(tipo) + r(volume) + i(nivel) + r(preco) + r(valor) +
                      r(volume2) + DataHoraTexto(concluida) + ";" + i(atendente) + "0;" + r(volAnt) + r(vol2Ant) +
                      r(valAnt) + r(volNovo) + r(vol2Novo) + r(valNovo) + i(tag) + i(duracao) + i(clienteCartao) +
                      tagAtendente + ";" + (hose > 0 ? GetBicoPorHose(hose) : std::string()) + ";";
  if (clienteLido)
    texto += tagCliente + ";" + kTagVazia + ";";
  else if (tag > 0)
    texto += ZerosEsquerda(std::to_string(tag), 16) + ";" + kTagVazia + ";";
  else
    texto += std::string(kTagVazia) + ";";
  GravarLog(texto);
  return MontaAbastecimento(texto);
}

std::unique_ptr<TAbastecimento> TEztech::MontaAbastecimento(const std::string& texto) const {
  auto campo = [&texto](int n) { return ExtrairCampo(texto, n); };
  auto a = std::make_unique<TAbastecimento>();
  a->Integridade = true;
  a->abt_ds_string_full = texto;
  a->abt_vl_quantidade_cbc = TextoParaDouble(campo(5));
  a->abt_vl_preco_unitario = TextoParaDouble(campo(7));
  a->abt_vl_abastecimento = TextoParaDouble(campo(8));
  a->abt_vl_encerrante_automacao = TextoParaDouble(campo(16));
  a->abt_ds_codigo_cbc = ZerosEsquerdaFixo(campo(23), 2);
  a->abt_cd_reg_automacao = Inteiro32(campo(1));
  a->abt_ds_cartao_1 = campo(22);
  a->abt_ds_cartao_2 = campo(24);
  a->abt_cd_state_eztech = Inteiro32(campo(3));
  a->abt_cd_dtype_eztech = Inteiro32(campo(4));
  a->abt_tm_duracao = "00:00:00";
  const std::string quando = campo(10);
  const std::optional<double> hora = LerDataHora(Copiar(quando, 12, 8));
  const std::optional<double> data = LerDataHora(Copiar(quando, 1, 10));
  DefinirDataHora(*a, hora, data);
  return a;
}

bool TEztech::IncrementarPonteiroAbastecimento(const TAbastecimento& a) {
  if (!Carregada("IncrementarPonteiroAbastecimento")) return false;
  TEZClient& ez = *EZInterface;
  if (!VerificaRetornoEZ(ez.LockDelivery(a.abt_cd_reg_automacao), false)) return false;
  // A delivery in state 3 is locked but left on the server, as it always was.
  if (a.abt_cd_state_eztech != 3)
    return VerificaRetornoEZ(
        ez.ClearDelivery(a.abt_cd_reg_automacao, static_cast<std::int16_t>(a.abt_cd_dtype_eztech)), false);
  return true;
}

// ---- Statuses ----

retornoStatusEztech TEztech::StatusBomba(std::int32_t pa) {
  retornoStatusEztech r;
  std::int16_t estado = 0, reservadoPara = 0, numeroHose = 0, nivel = 0, pilha = 0;
  std::int32_t reservadoPor = 0, hose = 0, grade = 0;
  double preco = 0, volume = 0, valor = 0;
  TTextoComSaida nomeGrade, nomeCurto;
  const bool lido = VerificaRetornoEZ(
      EZInterface->GetPumpStatus(pa, &estado, &reservadoPara, &reservadoPor, &hose, &numeroHose, &grade,
                                 nomeGrade.Endereco(), nomeCurto.Endereco(), &nivel, &preco, &volume, &valor, &pilha),
      false);
  r.status = lido ? LetraEstadoEz(estado) : std::string();
  if (r.status.empty()) {
    GravarLog("vPa" + std::to_string(pa));
    GravarLog("estado desconhecido = " + (lido ? std::to_string(estado) : std::string()));
    r.status = "F";
    return r;
  }
  r.volume = volume;
  r.valor = valor;
  return r;
}

std::string TEztech::LerStatus() {
  if (!Carregada("LerStatus")) return {};
  TEZClient& ez = *EZInterface;
  std::string resultado;
  if (!VerificaRetornoEZ(ez.TestConnection(), false)) {
    // The server does not answer: its pumps' last statuses are no longer known.
    for (TBico& b : vBicos->Bicos()) {
      b.bic_fl_status = "F";
      b.bic_vl_valor_andamento = 0;
      resultado += "F";
    }
    VerificaRetornoEZ(ez.ClientLogoff(), false);
    logado_ = false;
    ConectarEZ();
    GravarLog("vStatusNovo =" + resultado);
    return resultado;
  }
  for (TBico& b : vBicos->Bicos()) {
    const retornoStatusEztech s = StatusBomba(b.bic_cd_pa_eztech);
    resultado += s.status;
    b.bic_fl_status = s.status;
    b.bic_vl_valor_andamento = s.valor;
  }
  GravarLog("vStatusNovo =" + resultado);
  return resultado;
}

// ---- Presets and pump modes ----

bool TEztech::Preset(const std::string& cc, double pPreco) {
  if (!Carregada("Preset")) return false;
  if (!ValorParaBomba(pPreco, kPresetInteiros, kPresetCasas, "Preset", cc)) return false;
  const std::int32_t pa = GetPaBico(cc);
  const std::int32_t numero = GetHoseNumberBico(cc);
  GravarLog("PA:" + std::to_string(pa) + " Hose:" + std::to_string(numero));
  return VerificaRetornoEZ(EZInterface->LoadPreset(pa, 2, pPreco, static_cast<std::int16_t>(numero), 1), true);
}

bool TEztech::PresetIdentificado(const std::string& cc, double pPreco, const std::string& pIdPreset,
                                 TIdentificadorPreset pIdentificadorPreset, TTipoPreset pTipoPreset, bool) {
  if (pIdentificadorPreset != TIdentificadorPreset::Cliente) return true;
  if (!Carregada("PresetIdentificado")) return false;
  if (!ValorParaBomba(pPreco, kPresetInteiros, kPresetCasas, "Preset", cc)) return false;
  TEZClient& ez = *EZInterface;
  const std::int32_t pa = GetPaBico(cc);
  const std::int32_t hose = GetHoseBico(cc);
  const std::int16_t limite = pTipoPreset == TTipoPreset::Dinheiro ? 2 : 3;
  const std::int64_t tag = TextoParaInteiro(pIdPreset);
  if (!VerificaRetornoEZ(ez.Authorise(pa), true)) return false;
  if (VerificaRetornoEZ(ez.TagAuthorise(pa, tag, limite, pPreco, static_cast<std::int16_t>(hose), 1), true))
    return true;
  ambiente_->esperar(std::chrono::milliseconds(1000));
  VerificaRetornoEZ(ez.TempStop(pa), true);
  VerificaRetornoEZ(ez.CancelAuthorise(pa), true);
  return false;
}

bool TEztech::AlteraEstadoBico(const std::string& cc, TEquipamentoModoBomba pModo) {
  if (!Carregada("AlteraEstadoBico")) return false;
  TEZClient& ez = *EZInterface;
  const std::int32_t hose = GetHoseBico(cc);
  switch (pModo) {
    case TEquipamentoModoBomba::Libera:
    case TEquipamentoModoBomba::AutorizaUnicoAbastecimento:
      return VerificaRetornoEZ(ez.Authorise(hose), true);
    case TEquipamentoModoBomba::Bloqueia:
    case TEquipamentoModoBomba::ParaAbastecimento:
      return VerificaRetornoEZ(ez.CancelAuthorise(hose), true);
    case TEquipamentoModoBomba::DesabilitarSensor:
    case TEquipamentoModoBomba::HabilitarSensor: {
      std::int32_t numero = 0, bomba = 0, tanque = 0, fisico = 0;
      double teoValor = 0, teoVolume = 0, eletValor = 0, eletVolume = 0, preco1 = 0, preco2 = 0;
      std::int16_t antena = 0, habilitada = 0;
      if (!VerificaRetornoEZ(ez.GetHosePropertiesEx2(hose, &numero, &bomba, &tanque, &fisico, &teoValor, &teoVolume,
                                                     &eletValor, &eletVolume, &antena, &preco1, &preco2, &habilitada),
                             false))
        return false;
      const std::int16_t novo = pModo == TEquipamentoModoBomba::HabilitarSensor ? 1 : 0;
      return VerificaRetornoEZ(ez.SetHosePropertiesEx2(hose, numero, bomba, tanque, fisico, teoValor, teoVolume,
                                                       eletValor, eletVolume, antena, preco1, preco2, novo),
                               true);
    }
  }
  return false;
}

retornoTotaisBico TEztech::LeituraTotaisBico(const std::string& cc) {
  retornoTotaisBico r;
  if (!Carregada("LeituraTotaisBico")) return r;
  std::int32_t numero = 0, bomba = 0, tanque = 0, fisico = 0;
  double teoValor = 0, teoVolume = 0, eletValor = 0, eletVolume = 0, preco1 = 0, preco2 = 0;
  std::int16_t antena = 0, habilitada = 0;
  if (!VerificaRetornoEZ(EZInterface->GetHosePropertiesEx2(GetHoseBico(cc), &numero, &bomba, &tanque, &fisico,
                                                           &teoValor, &teoVolume, &eletValor, &eletVolume, &antena,
                                                           &preco1, &preco2, &habilitada),
                         false))
    return r;
  r.BicDsCodigoConcentrador = PrimeirosCaracteres(cc, 2);
  r.Preco = preco1;
  r.Encerrante = eletVolume;
  return r;
}

retornoTrocaPreco TEztech::AlteraPreco(const std::string& cc, double pPreco, TNivelPreco pNivel) {
  TEZClient& ez = *EZInterface;
  retornoTrocaPreco r;
  r.precoFormatado = pPreco;
  GravarLog("Altera Preco EzTech");
  GravarLog("Bico:" + cc + " Preco:" + TextoDecimal(pPreco));
  if (!Carregada("AlteraPreco")) return r;
  if (!ValorParaBomba(pPreco, kPrecoInteiros, kPrecoCasas, "Preço", cc)) {
    r.recusado = true;
    return r;
  }
  if (StatusBomba(GetPaBico(cc)).status == "A") {
    GravarLog("Bico Abastecendo");
    return r;
  }
  const std::int32_t hose = GetHoseBico(cc);
  if (hose <= 0) return r;
  std::int16_t duracao = 0, tipo = 0;
  if (vVersao >= 2573 && ez.GetHosePricesEx && ez.SetHosePricesEx) {
    double p[4] = {0, 0, 0, 0};
    if (!VerificaRetornoEZ(ez.GetHosePricesEx(hose, &duracao, &tipo, &p[0], &p[1], &p[2], &p[3]), false)) return r;
    p[pNivel == TNivelPreco::PRECO_B ? 1 : pNivel == TNivelPreco::PRECO_C ? 2 : 0] = pPreco;
    r.sucesso = VerificaRetornoEZ(ez.SetHosePricesEx(hose, duracao, tipo, p[0], p[1], p[2], p[3]), true);
    return r;
  }
  if (pNivel == TNivelPreco::PRECO_C) {
    // The two-price calls have no third level: the pump keeps its price, so the change failed.
    GravarLog("Preco C não suportado.");
    return r;
  }
  double p1 = 0, p2 = 0;
  if (!VerificaRetornoEZ(ez.GetHosePrices(hose, &duracao, &tipo, &p1, &p2), false)) return r;
  (pNivel == TNivelPreco::PRECO_B ? p2 : p1) = pPreco;
  r.sucesso = VerificaRetornoEZ(ez.SetHosePrices(hose, duracao, tipo, p1, p2), true);
  return r;
}

// ---- Cards ----

std::vector<TCartaoNaoCadastrado> TEztech::LerCartaoNaoCadastrado() {
  std::vector<TCartaoNaoCadastrado> cartoes;
  if (!Carregada("LerCartaoNaoCadastrado")) return cartoes;
  TEZClient& ez = *EZInterface;
  std::vector<std::int32_t> lidos;
  std::int32_t total = 0;
  if (!VerificaRetornoEZ(ez.GetCardReadsCount(&total), false)) return cartoes;
  // The reads past the limit stay on the server for the next pass.
  LimitarContagem(total, ambiente_->limiteSlotsCartoes, "GetCardReadsCount", "leituras de cartão");
  // Every read is taken before any is deleted: a deletion moves the later reads down one ordinal.
  for (std::int32_t i = 1; i <= total; ++i) {
    std::int32_t id = 0;
    if (!VerificaRetornoEZ(ez.GetCardReadByOrdinal(i, &id), false)) break;
    std::int32_t numero = 0, bomba = 0, pai = 0;
    std::int16_t tipo = 0;
    std::int64_t tag = 0;
    double hora = 0;
    TTextoComSaida nome;
    if (!VerificaRetornoEZ(ez.GetCardReadProperties(id, &numero, nome.Endereco(), &bomba, &tipo, &pai, &tag, &hora),
                           false))
      continue;
    GravarLog("Cartao:" + std::to_string(tag));
    GravarLog("Numero:" + std::to_string(numero));
    GravarLog("sensor:" + std::to_string(bomba));
    GravarLog("Hora Cartão foi passado: " + DataHoraTexto(hora));
    TCartaoNaoCadastrado c;
    c.Sensor = std::to_string(bomba);
    c.Cartao = std::to_string(tag);
    c.DataHora = TDateTime{hora};
    cartoes.push_back(std::move(c));
    lidos.push_back(id);
  }
  for (std::int32_t id : lidos) VerificaRetornoEZ(ez.DeleteCardRead(id), false);
  return cartoes;
}

TRetornoCadastroCartao TEztech::CadastrarCartaoIdentificacao(const CadastroCartaoFuncionario& c) {
  if (!Carregada("CadastrarCartaoIdentificacao")) return TRetornoCadastroCartao::NaoCadastrado;
  TEZClient& ez = *EZInterface;
  std::int32_t total = 0;
  if (!VerificaRetornoEZ(ez.GetAttendantsCount(&total), false)) return TRetornoCadastroCartao::NaoCadastrado;
  if (LimitarContagem(total, ambiente_->limiteSlotsCartoes, "GetAttendantsCount", "atendentes")) {
    GravarLog("Atendentes não lidos até o fim: o maior id não é conhecido, cartão não cadastrado");
    return TRetornoCadastroCartao::NaoCadastrado;
  }
  // Ids are the server's, not ordinals: after a deletion they have gaps, and count + 1 may be an
  // attendant who is still there. So may any id when one attendant could not be read.
  std::int32_t maior = 0;
  for (std::int32_t i = 1; i <= total; ++i) {
    std::int32_t id = 0;
    if (!VerificaRetornoEZ(ez.GetAttendantByOrdinal(i, &id), false)) {
      GravarLog("Atendente " + std::to_string(i) + " de " + std::to_string(total) +
                " não lido: o maior id não é conhecido, cartão não cadastrado");
      return TRetornoCadastroCartao::NaoCadastrado;
    }
    maior = std::max(maior, id);
    if (!c.VerificarStatus) continue;
    std::int32_t numero = 0;
    TTextoComSaida nome, curto, senha, tag;
    if (VerificaRetornoEZ(ez.GetAttendantProperties(id, &numero, nome.Endereco(), curto.Endereco(), senha.Endereco(),
                                                    tag.Endereco()),
                          false) &&
        tag.Utf8() == c.Cartao)
      return TRetornoCadastroCartao::CartaoJaExistente;
  }
  if (maior == std::numeric_limits<std::int32_t>::max()) {
    GravarLog("Atendente " + std::to_string(maior) + " é o maior id possível: cartão não cadastrado");
    return TRetornoCadastroCartao::NaoCadastrado;
  }
  const std::int32_t id = maior + 1;
  const std::int32_t numero = Inteiro32(c.Codigo);
  const TextoEntrada nome(c.Nome), curto(c.Nome), senha(""), tag(c.Cartao);
  std::int32_t r = 0;
  if (c.TurnoInicio.dias > 0 || c.TurnoFim.dias > 0) {
    const std::int16_t inicio = Minutos(c.TurnoInicio);
    const std::int16_t fim = Minutos(c.TurnoFim);
    std::int16_t a1 = inicio, a2 = fim, b1 = 0, b2 = 0;
    if (inicio > fim) {
      a1 = 0;
      a2 = inicio;
      b1 = fim;
      b2 = 1439;
    }
    r = ez.SetAttendantPropertiesEx(id, numero, nome, curto, senha, tag, a1, a2, b1, b2, 1);
  } else {
    r = ez.SetAttendantProperties(id, numero, nome, curto, senha, tag);
  }
  return VerificaRetornoEZ(r, true) ? TRetornoCadastroCartao::Cadastrado : TRetornoCadastroCartao::NaoCadastrado;
}

bool TEztech::CadastrarCartaoVeiculo(const CadastroCartaoVeiculo& c) {
  if (!Carregada("CadastrarCartaoVeiculo")) return false;
  TEZClient& ez = *EZInterface;
  // Both entries are optional in the library; without them a card client cannot be written.
  if (!ez.GetGradePropertiesEx || !ez.SetCardClientPropertiesEx2) {
    GravarLog("Cadastro de cartão de cliente indisponível: a biblioteca não tem GetGradePropertiesEx ou "
              "SetCardClientPropertiesEx2");
    return false;
  }
  std::int32_t tipoGrade = -1;
  std::int32_t grades = 0;
  if (VerificaRetornoEZ(ez.GetGradesCount(&grades), false)) {
    LimitarContagem(grades, ambiente_->limiteSlotsCartoes, "GetGradesCount", "combustíveis");
    for (std::int32_t i = 1; i <= grades; ++i) {
      std::int32_t id = 0, numero = 0, tipo = 0;
      if (!VerificaRetornoEZ(ez.GetGradeByOrdinal(i, &id), false)) break;
      TTextoComSaida nome, curto, codigo;
      if (VerificaRetornoEZ(
              ez.GetGradePropertiesEx(id, &numero, nome.Endereco(), curto.Endereco(), codigo.Endereco(), &tipo),
              false) &&
          codigo.Utf8() == c.codProduto) {
        tipoGrade = tipo;
        break;
      }
    }
  }
  std::int32_t clientes = 0;
  if (!VerificaRetornoEZ(ez.GetCardClientsCount(&clientes), false)) return false;
  if (LimitarContagem(clientes, ambiente_->limiteSlotsCartoes, "GetCardClientsCount", "clientes de cartão")) {
    // The card may be past the limit, and the highest id is not known.
    GravarLog("Clientes de cartão não lidos até o fim: cartão não cadastrado");
    return false;
  }
  std::int32_t maior = 0;
  std::optional<retornoCartaoCliente> achado;
  for (std::int32_t i = 1; i <= clientes; ++i) {
    std::int32_t id = 0, numero = 0;
    std::int16_t habilitado = 0;
    if (!VerificaRetornoEZ(ez.GetCardClientByOrdinal(i, &id), false)) {
      // The card may be the unread one, and the highest id is not known.
      GravarLog("Cliente de cartão " + std::to_string(i) + " de " + std::to_string(clientes) +
                " não lido: cartão não cadastrado");
      return false;
    }
    maior = std::max(maior, id);
    TTextoComSaida nome, tag;
    if (!achado &&
        VerificaRetornoEZ(ez.GetCardClientProperties(id, &numero, nome.Endereco(), tag.Endereco(), &habilitado),
                          false) &&
        tag.Utf8() == c.cartao)
      achado = retornoCartaoCliente{id, numero};
  }
  const double hoje = std::floor(AgoraDias());
  const TextoEntrada nome(c.Nome), tag(c.cartao), placa(c.Placa);
  const std::int16_t ativo = c.Ativo ? 1 : 0;
  const std::int16_t grade = static_cast<std::int16_t>(tipoGrade);
  std::int32_t r = 0;
  if (achado)
    r = ez.SetCardClientPropertiesEx2(achado->id, achado->Number, nome, tag, ativo, 1, placa, grade, 1, 3, c.Limite, 1,
                                      hoje + 1, -1);
  else if (maior == std::numeric_limits<std::int32_t>::max()) {
    GravarLog("Cliente de cartão " + std::to_string(maior) + " é o maior id possível: cartão não cadastrado");
    return false;
  } else
    r = ez.SetCardClientPropertiesEx2(maior + 1, c.idCartao, nome, tag, ativo, 1, placa, grade, 1, 3, c.Limite, 1,
                                      hoje, -1);
  return VerificaRetornoEZ(r, true);
}

bool TEztech::ExcluirCartaoIdentificacao(const TCartaoIdenficacao& c) {
  if (!Carregada("ExcluirCartaoIdentificacao")) return false;
  return VerificaRetornoEZ(EZInterface->DeleteAttendant(c.idCartao), true);
}

ListaCartoesIdentificacao TEztech::ConsultarListaCartoesIdentificacao() {
  ListaCartoesIdentificacao lista;
  if (!Carregada("ConsultarListaCartoesIdentificacao")) return lista;
  TEZClient& ez = *EZInterface;
  std::int32_t total = 0;
  if (!VerificaRetornoEZ(ez.GetAttendantsCount(&total), false)) return lista;
  // A list cut at the limit is not the whole list: nothing is deleted on it.
  lista.completa = !LimitarContagem(total, ambiente_->limiteSlotsCartoes, "GetAttendantsCount", "atendentes");
  for (std::int32_t i = 1; i <= total; ++i) {
    std::int32_t id = 0;
    if (!VerificaRetornoEZ(ez.GetAttendantByOrdinal(i, &id), false)) {
      lista.completa = false;
      break;
    }
    std::int32_t numero = 0;
    std::int16_t a1 = 0, a2 = 0, b1 = 0, b2 = 0, habilitado = 0;
    TTextoComSaida nome, curto, senha, tag;
    if (!VerificaRetornoEZ(ez.GetAttendantPropertiesEx(id, &numero, nome.Endereco(), curto.Endereco(),
                                                       senha.Endereco(), tag.Endereco(), &a1, &a2, &b1, &b2,
                                                       &habilitado),
                           false)) {
      lista.completa = false;
      continue;
    }
    GravarLog("Cartao:" + tag.Utf8());
    TCartaoIdenficacao cartao;
    // The attendant's id, which is what deleting it takes.
    cartao.idCartao = id;
    cartao.Cartao = tag.Utf8();
    cartao.turnoInicialA = std::to_string(a1);
    cartao.turnoFinalA = std::to_string(a2);
    cartao.turnoInicialB = std::to_string(b1);
    cartao.turnoFinalB = std::to_string(b2);
    cartao.ativo = habilitado != 0;
    lista.cartoes.push_back(std::move(cartao));
  }
  return lista;
}

}  // namespace vorzo::equipamento
