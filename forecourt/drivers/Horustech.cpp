#include "forecourt/drivers/Horustech.hpp"

#include "forecourt/CompanyTech.hpp"
#include "framework/DataHora.hpp"
#include "framework/Erro.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"

namespace vorzo::equipamento {

namespace {

const OpcoesEnvio kHorustech{.enquadrar = false, .logarEnquadrado = false};

// The body of a fueling record, after ">!" and the length field, up to the totalizer's last digit.
constexpr std::size_t kCorpoAbastecimento = 118;

std::string Dois(int n) { return ZerosEsquerda(std::to_string(n), 2); }

// A raw reading with its decimal-places digit: divided by 10^digit.
double Escalado(std::int64_t valor, std::string_view digito) {
  return ArredondarCasas(static_cast<double>(valor), static_cast<int>(CampoInteiro(digito)), false);
}

}  // namespace

std::string THORUSTECH::Enviar(const std::string& pedido, int tempoMs) {
  return vDevice.EnviaComando(AdicionaChecksum(pedido, true), tempoMs, kHorustech);
}

bool THORUSTECH::Conectar(TEquipamentoProtocolo pTipoProtocolo, TTipoStringFull pTipoStringFull,
                          const std::string& Porta, const std::string& IP) {
  return Conectar(TModeloEquipamento::HORUSTECH, pTipoProtocolo, pTipoStringFull, Porta, IP);
}

bool THORUSTECH::Conectar(TModeloEquipamento, TEquipamentoProtocolo pTipoProtocolo, TTipoStringFull pTipoStringFull,
                          const std::string& Porta, const std::string& IP) {
  // Kept on both paths: the controller connects through this one, and without it the second
  // card of a two-card record was never read.
  vTipoStringFull = pTipoStringFull;
  GravarLog("HORUSTECH Conectar");
  vTipoProtocolo = pTipoProtocolo;
  const bool aberto = vDevice.Conectar(pTipoProtocolo, Porta, IP);
  if (aberto && Fler_status_concentrador) AtualizaHoraConcentrador();
  return aberto;
}

void THORUSTECH::AtualizaHoraConcentrador() {
  const double agora = AgoraDias();
  const PartesDataHora p = DecodificarDataHora(agora);
  Enviar(">?00100A" + Dois(p.ano % 100) + Dois(p.mes) + Dois(p.dia) + Dois(DiaDaSemana(agora)) + Dois(p.hora) +
             Dois(p.minuto) + Dois(p.segundo),
         300);
}

std::unique_ptr<TAbastecimento> THORUSTECH::LerAbastecimento(int32_t) {
  std::string r = CortarAposParentese(Enviar(">?000402A1", 300));
  if (const std::size_t cr = r.find('\r'); cr != std::string::npos) r.erase(cr, 1);
  if (const std::size_t lf = r.find('\n'); lf != std::string::npos) r.erase(lf, 1);
  GravarLog(EscaparBytes(r));
  const std::string aparado = Trim(r);
  if (aparado == "(0)" || aparado.empty() || aparado == ">!00020245") return nullptr;
  // A record cut short (a closed link, a slow tail) or with a checksum that disagrees is not read:
  // stored, its fields would be wrong, and unconfirmed, it comes again whole on the next pass.
  if (const std::string falha = FalhaDoQuadroHorustech(r, kCorpoAbastecimento); !falha.empty()) {
    GravarLog("Abastecimento não lido: " + falha + " <-" + EscaparBytes(r));
    return nullptr;
  }
  return MontaAbastecimento(r);
}

std::unique_ptr<TAbastecimento> THORUSTECH::MontaAbastecimento(const std::string& completo) {
  auto a = std::make_unique<TAbastecimento>();
  a->abt_ds_string_full = completo;
  const std::string r = completo.size() > 6 ? completo.substr(6) : std::string();
  auto campo = [&r](int posicao, int tamanho) { return CampoDaResposta(r, posicao, tamanho); };
  a->abt_ds_codigo_cbc = campo(10, 2);
  a->abt_ds_cod_virgula_valor_total = campo(38, 1);
  a->abt_ds_cod_virgula = campo(39, 1);
  a->abt_ds_cod_virgula_valor_unitario = campo(40, 1);
  a->abt_vl_abastecimento = Escalado(CampoInteiro(campo(16, 8)), a->abt_ds_cod_virgula_valor_total);
  a->abt_vl_quantidade_cbc = Escalado(CampoInteiro(campo(24, 8)), a->abt_ds_cod_virgula);
  a->abt_vl_preco_unitario = Escalado(CampoInteiroOuZero(campo(32, 6)), a->abt_ds_cod_virgula_valor_unitario);
  a->abt_cd_reg_automacao = static_cast<int32_t>(CampoInteiro(campo(35, 4)));
  a->Integridade = campo(49, 2) == "00";
  if (vTipoStringFull == TTipoStringFull::DOISCARTOES) a->abt_ds_cartao_2 = campo(77, 16);
  a->abt_ds_cartao_1 = campo(93, 16);
  a->abt_vl_encerrante_automacao = static_cast<double>(CampoInteiro(campo(109, 10)));
  PreencherDataHora(*a, DataHoraLida{.tempo = campo(41, 4),
                                     .dia = campo(45, 2),
                                     .mes = campo(47, 2),
                                     .ano = {},
                                     .hora = campo(51, 2),
                                     .minuto = campo(53, 2),
                                     .segundo = campo(55, 2)});
  return a;
}

bool THORUSTECH::IncrementarPonteiroAbastecimento(const TAbastecimento&) {
  Enviar(">?000206", 300);
  return true;
}

std::string THORUSTECH::LerStatus() {
  const std::string r = Trim(Enviar(">?000201", 300));
  // Only a whole frame is read, whatever its first character: a reply that lost its ">" would be
  // read one position off. Which characters are wrong, missing or never came is not known, so no
  // nozzle's status is, and none keeps the one of an earlier pass.
  if (const std::string falha = FalhaDoQuadroHorustech(r, 0); !falha.empty()) {
    GravarLog("Status não lido: " + falha);
    for (TBico& b : vBicos->Bicos()) b.bic_fl_status = " ";
    return {};
  }
  // The statuses follow the body's command code, one character a nozzle, and end with the body:
  // the checksum and whatever came after the frame are no nozzle's, so a nozzle past the body
  // has none.
  const std::string_view corpo = CorpoDoQuadroHorustech(r);
  const std::string s(corpo.size() > 2 ? corpo.substr(2) : std::string_view());
  const int n = static_cast<int>(s.size());
  for (TBico& b : vBicos->Bicos()) {
    const std::optional<std::int64_t> numero = LerInteiro(Trim(b.bic_ds_concentrador), 1, n);
    b.bic_fl_status = numero ? CampoDaResposta(s, static_cast<int>(*numero), 1) : " ";
  }
  return r;
}

bool THORUSTECH::Preset(const std::string& cc, double pPreco) {
  const std::optional<std::string> valor = TextoValor(pPreco, cc);
  if (!valor) return false;
  return Enviar(">?000A09" + cc + *valor, 1000) == "(P" + cc + ")";
}

bool THORUSTECH::PresetIdentificado(const std::string& cc, double pPreco, const std::string& pIdPreset,
                                    TIdentificadorPreset pIdentificadorPreset, TTipoPreset pTipoPreset,
                                    bool pAutorizaBomba) {
  if (ContarCaracteres(pIdPreset) != 16) throw Erro("IdPreset fora do padrao.");
  const std::optional<std::string> valor = TextoValor(pPreco, cc);
  if (!valor) return false;
  const std::string identificador = pIdentificadorPreset == TIdentificadorPreset::Cliente ? "1" : "0";
  const std::string tipo = pTipoPreset == TTipoPreset::Dinheiro ? "$" : "V";
  const std::string autoriza = pAutorizaBomba ? "S" : "N";
  return Enviar(">?002426" + cc + identificador + tipo + autoriza + *valor + "99" + tipo + "00000", 1000) ==
         "(F" + cc + ")";
}

bool THORUSTECH::AlteraEstadoBico(const std::string&, TEquipamentoModoBomba) {
  // Nothing is sent, so nothing was changed: true would have the reading cycle take a nozzle as
  // blocked.
  return false;
}

retornoTotaisBico THORUSTECH::LeituraTotaisBico(const std::string&) { return {}; }

std::vector<TCartaoNaoCadastrado> THORUSTECH::LerCartaoNaoCadastrado() {
  std::optional<TCartaoNaoCadastrado> cartao =
      CartaoNaoCadastradoDaResposta(vDevice.EnviaComando(">?00020C74", 500, kHorustech));
  if (!cartao) return {};
  vDevice.EnviaComando(">?0002186A", 500, kHorustech);
  return {std::move(*cartao)};
}

retornoTrocaPreco THORUSTECH::AlteraPreco(const std::string& cc, double pPreco, TNivelPreco pNivel) {
  return TrocaPrecoHorustech(cc, pPreco, pNivel, 300);
}

TRetornoCadastroCartao THORUSTECH::CadastrarCartaoIdentificacao(const CadastroCartaoFuncionario& c) {
  const std::string r = Enviar(">?00140D" + c.Cartao + (c.Permissao == "6" ? "04" : "27"), 300);
  return CampoDaResposta(r, 2, 3) == "!00" ? TRetornoCadastroCartao::Cadastrado : TRetornoCadastroCartao::NaoCadastrado;
}

bool THORUSTECH::CadastrarCartaoVeiculo(const CadastroCartaoVeiculo&) { return SemCadastroVeiculo("Horustech!"); }

bool THORUSTECH::ExcluirCartaoIdentificacao(const TCartaoIdenficacao& c) {
  const std::string r = Enviar(">?0018" "0E" + c.tipo + c.Cartao, 2000);
  return CampoDaResposta(r, 2, 3) == "!0E" && CampoDaResposta(r, 8, 1) == "0";
}

ListaCartoesIdentificacao THORUSTECH::ConsultarListaCartoesIdentificacao() {
  return VarrerCartoes([this](int slot) { return Enviar("?>" + ZerosEsquerda(std::to_string(slot), 6), 300); },
                       LimiteSlotsCartoes());
}

}  // namespace vorzo::equipamento
