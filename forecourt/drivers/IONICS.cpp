#include "forecourt/drivers/IONICS.hpp"

#include <array>
#include <cmath>
#include <cstring>

#include "forecourt/DmDevice.hpp"
#include "forecourt/drivers/BibliotecasFornecedores.hpp"
#include "forecourt/drivers/RotinasDriver.hpp"
#include "framework/DataHora.hpp"
#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"

namespace vorzo::equipamento {

namespace {

struct CodigoMensagem {
  int codigo;
  const char* mensagem;
};

const CodigoMensagem kMensagens[] = {
    {1, "Erro de Comunicação."},
    {2, "Bomba não fornece Encerrante."},
    {3, "Bomba não fornece P.U."},
    {4, "Bomba não fornece Total a Pagar (R$)."},
    {5, "Bomba não permite alteração de PPL."},
    {6, "Bomba não permite alteração de Modo de Operação (Self/Full Service)."},
    {7, "Bomba não permite Bloqueio/Liberação."},
    {8, "Bomba não respondeu ao comando (Timeout)."},
    {9, "Bomba retornou erro ao comando solicitado."},
    {10, "Comando não respondido pelo device (Timeout)."},
    {11, "Não foi possível obter o status do bico."},
    {12, "Não foi possível obter o encerrante do bico."},
    {13, "Não foi possível Alterar o PPL do bico."},
    {14, "Não foi possível alterar o modo de operação da bomba."},
    {15, "Não foi possível obter a versão do firmware do APE3."},
    {16, "Não foi possível atualizar o RTC do APE3."},
    {17, "Erro no envio do comando."},
    {18, "Não foi possível presetar o bico."},
    {19, "Não há registros de log disponíveis."},
    {20, "Não há leituras de TAGs disponíveis."},
    {21, "Comando de Alteração de PPL enviado para Bomba(quando a bomba não possui não retorno ao comando)."},
    {22, "Não há abastecimentos pendentes na fila interna do APE3."},
    {23, "Bico não configurado."},
    {50, "PC comando incorreto."},
    {52, "Falha interna do APE3."},
    {53, "CMD Negado."},
    {54, "Falha na troca do PU."},
    {55, "CMD Incorreto."},
    {100, "A comunicação não esta ativa."},
};

// Room for far more than the contract's 3, 20 and 11 bytes: a library writing a longer text
// must not run past the buffer. Each is cut at its last byte after the call.
constexpr std::size_t kTamanhoTexto = 64;
using TextoApe3 = std::array<char, kTamanhoTexto>;

std::string Lido(TextoApe3& t) {
  t.back() = '\0';
  // The library's 8-bit texts, as the program's UTF-8 (Windows-1252 where they are not UTF-8).
  return DecodificarTextoIni(std::string_view(t.data(), std::strlen(t.data())));
}

// The codes of a line the library lost.
constexpr int kErroComunicacao = 1;
constexpr int kComunicacaoInativa = 100;

// The nozzle code in the station's 8-bit code page.
std::string Codigo8Bits(const std::string& codigo) { return ParaWindows1252(codigo); }

}  // namespace

std::string MensagemRetornoAPE3(int32_t retorno) {
  const int codigo = retorno & 0xFF;
  for (const CodigoMensagem& m : kMensagens)
    if (m.codigo == codigo) return m.mensagem;
  return "ERRO GENERICO.";
}

bool VerificaRetornoAPE3(int32_t retorno) {
  if ((retorno & 0xFF) == 0) return true;
  GravarLog(MensagemRetornoAPE3(retorno));
  return false;
}

bool TIONICS::Julgar(int32_t retorno) {
  if (VerificaRetornoAPE3(retorno)) return true;
  // The library no longer speaks to the controller: it reads as not connected, and the reading
  // cycle's next connection starts the communication again.
  const int codigo = retorno & 0xFF;
  if (codigo == kErroComunicacao || codigo == kComunicacaoInativa)
    PerderConexao("IONICS " + MensagemRetornoAPE3(retorno));
  return false;
}

TIONICS::TIONICS(const CriacaoDriver& criacao)
    : TIONICS(criacao, CaminhoBibliotecaFornecedor(kBibliotecaIonics, "IonicsAPE3.so")) {}

TIONICS::TIONICS(const CriacaoDriver& criacao, std::filesystem::path biblioteca)
    : TDriverBiblioteca(criacao, std::move(biblioteca), "IONICS") {}

bool TIONICS::ResolverEntradas() {
  return Resolver(f_.IniciaComunicacaoAPE3, "IniciaComunicacaoAPE3") &&
         Resolver(f_.ObterAbastecimento2, "ObterAbastecimento2") &&
         Resolver(f_.IncrementaPonteiro, "IncrementaPonteiro") && Resolver(f_.StatusBico, "StatusBico") &&
         Resolver(f_.PresetBico, "PresetBico") && Resolver(f_.TravaLiberaBico, "TravaLiberaBico") &&
         Resolver(f_.AlteraPPL, "AlteraPPL") && Resolver(f_.ObterEncerrantePPLBico, "ObterEncerrantePPLBico");
}

bool TIONICS::Conectar(TEquipamentoProtocolo pTipoProtocolo, TTipoStringFull, const std::string& Porta,
                       const std::string&) {
  if (pTipoProtocolo == TEquipamentoProtocolo::TCP) {
    GravarLog("Protocolo em rede não habilitada para esse modelo");
    return false;
  }
  if (!Vincular()) return false;
  return VerificaRetornoAPE3(f_.IniciaComunicacaoAPE3(CodigoInteiro(Porta)));
}

bool TIONICS::Conectar(TModeloEquipamento, TEquipamentoProtocolo pTipoProtocolo, TTipoStringFull pTipoStringFull,
                       const std::string& Porta, const std::string& IP) {
  return Conectar(pTipoProtocolo, pTipoStringFull, Porta, IP);
}

std::unique_ptr<TAbastecimento> TIONICS::LerAbastecimento(int32_t) {
  if (!Vincular()) return nullptr;
  TextoApe3 idBico{}, dataHora{}, tag1{}, tag2{};
  TStructAbast s{};
  s.IdBico = idBico.data();
  s.DateTime = dataHora.data();
  s.Tag1 = tag1.data();
  s.Tag2 = tag2.data();
  if (!Julgar(f_.ObterAbastecimento2(&s))) return nullptr;
  if (!(s.Volume > 0) && (!(s.Valor > 0) || !(s.PPL > 0))) return nullptr;

  const std::string bico = Lido(idBico), textoData = Lido(dataHora), cartao1 = Lido(tag1), cartao2 = Lido(tag2);
  const std::string registro = bico + ";" + TextoDecimal(s.Volume) + ";" + TextoDecimal(s.Valor) + ";" +
                               TextoDecimal(s.PPL) + ";" + TextoDecimal(s.EncerranteInic) + ";" +
                               TextoDecimal(s.Encerrante) + ";" + textoData + ";" + cartao1 + ";" + cartao2;
  // A record without its volume: the amount over the price per litre.
  const double volume = s.Volume == 0 ? s.Valor / s.PPL : s.Volume;
  // A number that is none is no fueling: it is left in the library's queue, untouched, and its
  // record logged.
  if (!TodosFinitos({volume, s.Valor, s.PPL, s.EncerranteInic, s.Encerrante})) {
    GravarLog("IONICS: abastecimento com valor que não é um número finito, não lido: " + EscaparBytes(registro));
    return nullptr;
  }

  auto a = std::make_unique<TAbastecimento>();
  a->Integridade = true;
  a->abt_ds_string_full = registro;
  a->abt_vl_quantidade_cbc = volume;
  a->abt_vl_preco_unitario = s.PPL;
  a->abt_vl_abastecimento = s.Valor;
  a->abt_vl_encerrante_automacao = s.Encerrante;
  a->abt_ds_codigo_cbc = bico;
  a->abt_ds_cartao_1 = cartao1;
  a->abt_ds_cartao_2 = cartao2;
  a->abt_tm_duracao = "00:00:00";
  if (const std::optional<double> dias = LerDataHora(textoData)) {
    a->abt_tm_abastecimento = TTime{*dias};
    a->abt_dt_abastecimento = TDateTime{*dias};
  } else {
    const double agora = AgoraDias();
    a->abt_tm_abastecimento = TTime{agora - std::floor(agora)};
    a->abt_dt_abastecimento = TDateTime{std::floor(agora)};
    a->abt_ds_erro += "[Data Hora Tempo inválidos]";
  }
  return a;
}

bool TIONICS::IncrementarPonteiroAbastecimento(const TAbastecimento&) {
  return Vincular() && Julgar(f_.IncrementaPonteiro());
}

std::string TIONICS::LerStatus() {
  std::string status;
  if (!Vincular()) return status;
  for (TBico& b : vBicos->Bicos()) {
    uint8_t byte = 0;
    std::string letra = "F";
    if (Julgar(f_.StatusBico(Codigo8Bits(b.bic_ds_concentrador).c_str(), &byte))) {
      switch (byte) {
        case 0:
        case 3: letra = "L"; break;
        case 1:
        case 5:
        case 7:
        case 8: letra = "A"; break;
        case 2: letra = "C"; break;
        case 4: letra = "B"; break;
        default: letra = "F"; break;
      }
    }
    b.bic_fl_status = letra;
    status += letra;
  }
  return status;
}

bool TIONICS::Preset(const std::string& cc, double pPreco) {
  // The amount as the six-digit amount field of the other controllers can carry it.
  if (!ValorParaBomba(pPreco, 4, 2, "Preset", cc)) return false;
  return Vincular() && Julgar(f_.PresetBico(Codigo8Bits(cc).c_str(), 0, pPreco));
}

bool TIONICS::PresetIdentificado(const std::string&, double, const std::string&, TIdentificadorPreset, TTipoPreset,
                                 bool) {
  return SemPresetIdentificado();
}

bool TIONICS::AlteraEstadoBico(const std::string& cc, TEquipamentoModoBomba pModo) {
  int32_t libera = 0;
  switch (pModo) {
    case TEquipamentoModoBomba::Libera:
    case TEquipamentoModoBomba::AutorizaUnicoAbastecimento: libera = 1; break;
    case TEquipamentoModoBomba::Bloqueia:
    case TEquipamentoModoBomba::ParaAbastecimento: libera = 0; break;
    case TEquipamentoModoBomba::DesabilitarSensor:
    case TEquipamentoModoBomba::HabilitarSensor: return false;
  }
  return Vincular() && Julgar(f_.TravaLiberaBico(Codigo8Bits(cc).c_str(), libera));
}

retornoTotaisBico TIONICS::LeituraTotaisBico(const std::string& cc) {
  retornoTotaisBico ret;
  if (!Vincular()) return ret;
  double encerrante = 0, preco = 0;
  if (!Julgar(f_.ObterEncerrantePPLBico(Codigo8Bits(cc).c_str(), &encerrante, &preco))) return ret;
  ret.BicDsCodigoConcentrador = Copiar(cc, 1, 2);
  ret.Preco = preco;
  ret.Encerrante = encerrante;
  return ret;
}

std::vector<TCartaoNaoCadastrado> TIONICS::LerCartaoNaoCadastrado() { return SemCartaoNaoCadastrado(); }

retornoTrocaPreco TIONICS::AlteraPreco(const std::string& cc, double pPreco, TNivelPreco) {
  retornoTrocaPreco ret;
  // A price per litre with three decimals, as a price field of four integer digits takes it.
  if (!ValorParaBomba(pPreco, 4, 3, "Preço", cc)) return TrocaRecusada();
  if (!Vincular()) return ret;
  ret.sucesso = Julgar(f_.AlteraPPL(Codigo8Bits(cc).c_str(), pPreco));
  // The price the pump now holds, for the reading cycle's confirmation of a card price.
  ret.precoFormatado = pPreco;
  return ret;
}

TRetornoCadastroCartao TIONICS::CadastrarCartaoIdentificacao(const CadastroCartaoFuncionario&) {
  return SemCadastroIdentificacao();
}

bool TIONICS::CadastrarCartaoVeiculo(const CadastroCartaoVeiculo&) { return SemCadastroVeiculo("IONICS"); }

bool TIONICS::ExcluirCartaoIdentificacao(const TCartaoIdenficacao&) { return SemExclusaoIdentificacao(); }

ListaCartoesIdentificacao TIONICS::ConsultarListaCartoesIdentificacao() { return SemListaIdentificacao(); }

}  // namespace vorzo::equipamento
