#pragma once
// The entry points of the vendors' controller libraries, as the drivers call them and as the
// tests' stand-in libraries export them (each stand-in checks its definitions against these
// types). C linkage; every result is a 32-bit integer, 0 meaning success wherever a driver judges
// it; texts are 8-bit and zero-terminated; buffers are the caller's, of the sizes given here.
#include <cstdint>

#include "platform/TextoCom.hpp"

namespace vorzo::fornecedores {

using plataforma::TextoCom;

// ---- ControlTech (ControlTech32) ----

inline constexpr int kCtTamanhoAbastecimento = 101;  // fueling record
inline constexpr int kCtTamanhoEncerrantes = 25;     // totals record
inline constexpr int kCtTamanhoConfiguracao = 24;    // configuration of one pump side (at least)
// The status buffer: the library answers one character, but writes it as a zero-terminated text,
// so it gets room for more than that one.
inline constexpr int kCtTamanhoStatus = 8;

extern "C" {
// Serial: (port, "", 0); TCP: (0, address, port).
using TInicializaCom = int32_t(int32_t portaSerial, const char* ip, int32_t portaTcp);
using TGetConfig = int32_t(int32_t bomba, int32_t lado, char* configuracao);
using TGetAbastecimento = int32_t(char* abastecimento);
using TApagaAbastecimento = int32_t(int32_t registro);
using TGetStatusBico = int32_t(int32_t bico, char* status);  // kCtTamanhoStatus, zeroed; the first is the status
using TGetEncerrantes = int32_t(int32_t bico, char* encerrantes);
using TAutorizaAbastecimento = int32_t(int32_t bico);
using TCancelaAutorizacao = int32_t(int32_t bico);
using TPresetValor = int32_t(int32_t bico, const char* valor);  // 7 digits, 2 of them decimals
using TAlteraPreco = int32_t(int32_t bico, const char* preco);  // 4 digits without separator
}

// ---- IONICS (IonicsAPE3) ----

// The text sizes the library's contract gives for the fueling record's fields.
inline constexpr int kApe3TamanhoIdBico = 3;
inline constexpr int kApe3TamanhoDataHora = 20;
inline constexpr int kApe3TamanhoTag = 11;

#pragma pack(push, 1)
// The fueling record, exchanged with the library as it lays it out. The caller allocates the four
// texts before the call and frees them after it.
struct TStructAbast {
  char* IdBico;
  double Volume;
  double Valor;
  double PPL;  // price per litre
  double EncerranteInic;
  double Encerrante;
  char* DateTime;  // "dd/mm/yyyy hh:nn:ss"
  char* Tag1;
  char* Tag2;
};
#pragma pack(pop)

// Declared by the library for its tag reads; no operation of the driver uses it.
struct TInfoRFIDTag {
  char* Tag;
  char* SArrayTurnos;
  char* SArrayBicos;
};

extern "C" {
using TIniciaComunicacaoAPE3 = int32_t(int32_t portaSerial);
using TObterAbastecimento2 = int32_t(TStructAbast* abastecimento);  // 22: no fueling pending
using TIncrementaPonteiro = int32_t(void);
using TStatusBico = int32_t(const char* bico, uint8_t* status);
using TPresetBico = int32_t(const char* bico, int32_t zero, double valor);
using TTravaLiberaBico = int32_t(const char* bico, int32_t libera);  // 1 releases, 0 blocks
using TAlteraPPL = int32_t(const char* bico, double preco);
using TObterEncerrantePPLBico = int32_t(const char* bico, double* encerrante, double* preco);
}

// ---- VL-TECH (VLOne) ----

// Reply buffers: the first byte is the length of the text that follows, at most 255 characters.
inline constexpr int kVlMaximoTexto = 255;
inline constexpr int kVlTamanhoBuffer = kVlMaximoTexto + 1;

extern "C" {
// Opens the library's own port: NOT ZERO when it opened (the other functions answer 0 for success).
using TVL_AbrePorta = int32_t(void);
using TVL_LerDadosAbast = int32_t(uint8_t* buffer, int32_t maximo);  // 4: no fueling in memory
using TVL_ApagaAbastMem = int32_t(void);
using TVL_AllStatus = int32_t(uint8_t* buffer, int32_t maximo);
using TVL_LerDadosAtuais = int32_t(uint8_t* buffer, int32_t maximo, int32_t bico);
using TVL_BicoModoBloqueio = int32_t(int32_t bico, int32_t modo);  // 0 releases, 1 blocks
using TVL_MudarPrecoBomba = int32_t(int32_t bico, int32_t preco);
}

// ---- EZForecourt client (EZClient) ----

extern "C" {
// What the entry points without a signature here are taken as: never called.
using TEntradaSemTipo = int32_t(void);
#define EZ_OBRIGATORIA(nome)
#define EZ_OPCIONAL(nome)
#define EZ_OBRIGATORIA_TIPADA(nome, parametros) using T##nome = int32_t parametros;
#define EZ_OPCIONAL_TIPADA(nome, parametros) using T##nome = int32_t parametros;
#include "forecourt/drivers/EZClientEntradas.inc"
#undef EZ_OBRIGATORIA
#undef EZ_OPCIONAL
#undef EZ_OBRIGATORIA_TIPADA
#undef EZ_OPCIONAL_TIPADA
}

}  // namespace vorzo::fornecedores
