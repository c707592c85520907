#include "forecourt/drivers/Hiro.hpp"

#include <cmath>
#include <limits>

#include "forecourt/drivers/RotinasDriver.hpp"
#include "forecourt/drivers/ServidorCom.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"

namespace vorzo::equipamento {

namespace {

constexpr std::int32_t kConectado = 2;
constexpr std::int32_t kSucesso = 115;
// The range of a date-time (years 1 to 9999).
constexpr double kMenorDataHora = -693593.0;
constexpr double kMaiorDataHora = 2958466.0;

// The nozzle's number at the server: its controller code, which must hold an integer.
std::int32_t NumeroBico(const std::string& codigo) {
  return static_cast<std::int32_t>(TextoParaInteiro(codigo, std::numeric_limits<std::int32_t>::min(),
                                                    std::numeric_limits<std::int32_t>::max()));
}

// The value's digits with three decimals, at least four of them: 5.899 is "5899", 50 is "50000".
std::string TextoFixoHiro(double valor) { return FormatarNumeroFixo(4, 3, valor); }

// What the server may get: more than zero, finite, not zero in three decimals and at most four
// integer digits (9999.999, a seven-digit text), the fraction past the decimals dropped as the
// text drops it.
bool CabeNoTextoHiro(double valor, std::string_view oque, const std::string& cc) {
  return ValorParaBomba(valor, 4, 3, oque, cc, TCasasCampo::Truncar);
}

std::string EnderecoCartao(const PHiroCartao& cartao) { return cartao ? cartao->Endereco() : std::string(); }
std::string CodigoCartao(const PHiroCartao& cartao) { return cartao ? cartao->Codigo() : std::string(); }

}  // namespace

bool VerificaRetornoHiro(std::int32_t codigo) {
  if (codigo == kSucesso) return true;
  if (codigo == 112)
    GravarLog("Erro de Paramentro");
  else if (codigo == 114)
    GravarLog("Erro no Processamento");
  else
    GravarLog("ERRO GENERICO.");
  return false;
}

std::string LetraStatusHiro(char status) {
  switch (status) {
    case 'C':
    case 'E':
    case 'P':
      return "B";
    case 'L':
    case 'S':
      return "L";
    case 'O':
      return "A";
    default:
      // 'D', 'f', 'p' and whatever the server may add: a nozzle whose state is not known is
      // treated as one without communication.
      return "F";
  }
}

THIRO::THIRO(const CriacaoDriver& criacao)
    : ambiente_(AmbienteOuPadrao(criacao.ambiente)),
      comunicacao(ambiente_->servidoresCom ? ambiente_->servidoresCom->Criar<IHiroComunicacao>(kClasseHiro)
                                           : nullptr),
      vBicos(criacao.bicos ? criacao.bicos : std::make_shared<TListaBicos>()) {}

IHiroComunicacao& THIRO::Comunicacao() {
  // A provider registered after the driver was made serves the next call.
  if (!comunicacao && ambiente_->servidoresCom)
    comunicacao = ambiente_->servidoresCom->Criar<IHiroComunicacao>(kClasseHiro);
  if (!comunicacao) throw ErroCom(kClasseNaoRegistrada, kServidorComIndisponivel);
  return *comunicacao;
}

bool THIRO::Conectar(TEquipamentoProtocolo, TTipoStringFull, const std::string&, const std::string&) {
  IHiroComunicacao& com = Comunicacao();
  com.Connect();
  statusComunicacao = com.TestarComunicacao();
  return statusComunicacao == kConectado;
}

bool THIRO::Conectar(TModeloEquipamento, TEquipamentoProtocolo pTipoProtocolo, TTipoStringFull pTipoStringFull,
                     const std::string& Porta, const std::string& IP) {
  return Conectar(pTipoProtocolo, pTipoStringFull, Porta, IP);
}

std::unique_ptr<TAbastecimento> THIRO::LerAbastecimento(int32_t) {
  const PHiroAbastecimento lido = Comunicacao().GetLeituraDeAbastecimento();
  if (!lido) return nullptr;
  const std::string endereco = lido->Endereco();
  const PHiroBico bico = lido->Bico();
  if (!bico) GravarLog("HIRO: abastecimento " + endereco + " sem bico");
  const std::int32_t numero = bico ? bico->Numero() : 0;
  const std::string encerrante = bico ? bico->EncerranteLitro() : std::string();
  const double dataHora = lido->DataHora();
  const double valor = lido->ValorAbastecido();
  const double litros = lido->LitrosAbastecidos();
  const double preco = lido->ValorPorLitro();
  // A number that is none is no fueling: it is left unconfirmed on the server and logged.
  if (!TodosFinitos({valor, litros, preco})) {
    GravarLog("HIRO: abastecimento " + endereco + " com valor que não é um número finito, não lido: " +
              TextoDecimal(valor) + ";" + TextoDecimal(litros) + ";" + TextoDecimal(preco));
    return nullptr;
  }
  const PHiroCartao funcionario = lido->CartaoFuncionario();
  const PHiroCartao cliente = lido->CartaoCliente();

  auto a = std::make_unique<TAbastecimento>();
  a->Integridade = true;
  a->abt_ds_string_full = endereco + ";" + std::to_string(numero) + ";" + TextoDecimal(valor) + ";" +
                          TextoDecimal(litros) + ";" + TextoDecimal(preco) + ";" + encerrante + ";" +
                          TextoDecimal(dataHora) + ";" + EnderecoCartao(funcionario) + ";" +
                          EnderecoCartao(cliente) + ";" + EnderecoCartao(lido->CartaoVeiculo()) + ";" +
                          EnderecoCartao(lido->CartaoMotorista()) + ";";
  a->abt_cd_reg_automacao = static_cast<int32_t>(
      LerInteiro(endereco, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())
          .value_or(0));
  a->abt_vl_quantidade_cbc = litros;
  a->abt_vl_preco_unitario = preco;
  a->abt_vl_abastecimento = valor;
  a->abt_vl_encerrante_automacao = bico ? TextoParaDouble(encerrante) : 0;
  a->abt_ds_codigo_cbc = ZerosEsquerda(std::to_string(numero), 2);
  a->abt_ds_cartao_1 = CodigoCartao(funcionario);
  a->abt_ds_cartao_2 = CodigoCartao(cliente);
  a->abt_tm_duracao = "00:00:00";
  if (std::isfinite(dataHora) && dataHora >= kMenorDataHora && dataHora < kMaiorDataHora) {
    a->abt_tm_abastecimento = TTime{dataHora};
    a->abt_dt_abastecimento = TDateTime{dataHora};
  } else {
    DataHoraInvalida(*a);
  }
  return a;
}

bool THIRO::IncrementarPonteiroAbastecimento(const TAbastecimento& pAbastecimento) {
  // Register 0 is a fueling whose address was no number: memory "0" would be another fueling, or
  // none, and it must not be confirmed in its place.
  if (pAbastecimento.abt_cd_reg_automacao == 0) {
    const std::string& texto = pAbastecimento.abt_ds_string_full;
    GravarLog("HIRO: abastecimento de endereço '" + texto.substr(0, texto.find(';')) +
              "', que não é um número, não confirmado");
    return false;
  }
  IHiroComunicacao& com = Comunicacao();
  const std::string registro = std::to_string(pAbastecimento.abt_cd_reg_automacao);
  const PHiroAbastecimento memoria = com.GetMemoriaDeAbastecimentos(registro);
  if (!memoria) {
    GravarLog("HIRO: registro " + registro + " não encontrado na memória de abastecimentos");
    return false;
  }
  com.SetConfirmacaoLeituraAbastecimento(memoria);
  return true;
}

std::string THIRO::LerStatus() {
  IHiroComunicacao& com = Comunicacao();
  std::string resultado;
  for (TBico& b : vBicos->Bicos()) {
    const PHiroBico bico = com.GetStatusBico(NumeroBico(b.bic_ds_concentrador));
    const std::string letra = bico ? LetraStatusHiro(bico->Status()) : "F";
    resultado += letra;
    b.bic_fl_status = letra;
  }
  return resultado;
}

bool THIRO::Preset(const std::string& cc, double pPreco) {
  const std::int32_t numero = NumeroBico(cc);
  if (!CabeNoTextoHiro(pPreco, "Preset", cc)) return false;
  return VerificaRetornoHiro(Comunicacao().SetValorAbastecimento(numero, TextoFixoHiro(pPreco)));
}

bool THIRO::PresetIdentificado(const std::string&, double, const std::string&, TIdentificadorPreset, TTipoPreset,
                               bool) {
  return SemPresetIdentificado();
}

bool THIRO::AlteraEstadoBico(const std::string& cc, TEquipamentoModoBomba pModo) {
  switch (pModo) {
    case TEquipamentoModoBomba::Libera:
    case TEquipamentoModoBomba::AutorizaUnicoAbastecimento:
      return VerificaRetornoHiro(Comunicacao().DesbloquearBico(NumeroBico(cc)));
    case TEquipamentoModoBomba::Bloqueia:
    case TEquipamentoModoBomba::ParaAbastecimento:
      return VerificaRetornoHiro(Comunicacao().BloquearBico(NumeroBico(cc)));
    default:
      return false;
  }
}

retornoTotaisBico THIRO::LeituraTotaisBico(const std::string& cc) {
  retornoTotaisBico r;
  IHiroComunicacao& com = Comunicacao();
  const std::int32_t numero = NumeroBico(cc);
  const PHiroBico encerrantes = com.GetEncerrantesBico(numero);
  if (!encerrantes) {
    GravarLog("Impossível localizar o encerrante.");
    return r;
  }
  const std::string encerrante = encerrantes->EncerranteLitro();
  try {
    r.Encerrante = TextoParaDouble(encerrante);
  } catch (const ErroConversao&) {
    r.Encerrante = 0;
  }
  const PHiroBico precos = com.GetPrecoDoBico(numero);
  if (!precos) {
    GravarLog("Impossível localizar o preço.");
    return r;
  }
  r.Preco = precos->ValorPorLitro();
  r.BicDsCodigoConcentrador = PrimeirosCaracteres(cc, 2);
  return r;
}

std::vector<TCartaoNaoCadastrado> THIRO::LerCartaoNaoCadastrado() { return SemCartaoNaoCadastrado(); }

retornoTrocaPreco THIRO::AlteraPreco(const std::string& cc, double pPreco, TNivelPreco) {
  retornoTrocaPreco r;
  const std::int32_t numero = NumeroBico(cc);
  if (!CabeNoTextoHiro(pPreco, "Preço", cc)) return TrocaRecusada();
  const std::string texto = TextoFixoHiro(pPreco);
  r.sucesso = VerificaRetornoHiro(Comunicacao().SetPrecoBico(numero, texto));
  // The price the pump holds is the one the text carries: three decimals, the rest dropped.
  r.precoFormatado = static_cast<double>(TextoParaInteiro(texto)) / 1000.0;
  return r;
}

TRetornoCadastroCartao THIRO::CadastrarCartaoIdentificacao(const CadastroCartaoFuncionario&) {
  return SemCadastroIdentificacao();
}

bool THIRO::CadastrarCartaoVeiculo(const CadastroCartaoVeiculo&) { return SemCadastroVeiculo("Hiro"); }

bool THIRO::ExcluirCartaoIdentificacao(const TCartaoIdenficacao&) { return SemExclusaoIdentificacao(); }

ListaCartoesIdentificacao THIRO::ConsultarListaCartoesIdentificacao() { return SemListaIdentificacao(); }

}  // namespace vorzo::equipamento
