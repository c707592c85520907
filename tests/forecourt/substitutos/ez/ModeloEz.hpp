#pragma once
// The EZForecourt server the stand-in library simulates: the objects a test puts in it through
// these controls (exported by the library, reached through the loader), read and changed by the
// entry points the driver calls. Objects keep the order the test gave them: that order is their
// ordinal (from 1), while their ids are the test's own, so the two can differ.
#include <cstdint>

extern "C" {

struct SubEzMangueira {
  int32_t id, numero, bomba, tanque, fisico;
  double preco1, preco2, preco3, preco4;
  double volumeEletronico;  // MtrElecVolume
  int16_t habilitada;
};

struct SubEzEntrega {
  int32_t id, mangueira;
  int16_t estado, tipo;
  double volume;
  int16_t nivelPreco;
  double preco, valor, volume2;
  double concluida;  // OLE date
  int32_t atendente;
  double volumeAntigo, volume2Antigo, valorAntigo, volumeNovo, volume2Novo, valorNovo;
  int64_t tag;
  int32_t duracao, clienteCartao;
};

// Empties the server and ends its sessions. A client id holds one session at a time: its second
// log-on gives 9 (already logged on) until a log-off, which ends the latest session.
void sub_ez_modelo_reiniciar();
// The count GetHosesCount tells from now on, whatever hoses there are (negative: their number);
// with `todasRespondem` every ordinal past the hoses answers one more hose (pump 0, physical 0).
void sub_ez_total_mangueiras(int32_t total, int16_t todasRespondem);
// A pump with its state and its current delivery's volume and value (replaces the one of that id).
void sub_ez_bomba(int32_t id, int16_t estado, double volume, double valor);
void sub_ez_mangueira(const SubEzMangueira* mangueira);
void sub_ez_grade(int32_t id, const char* codigo, int32_t tipo);
void sub_ez_entrega(const SubEzEntrega* entrega);
void sub_ez_atendente(int32_t id, int32_t numero, const char* nome, const char* tag, int16_t turnoAInicio,
                      int16_t turnoAFim, int16_t turnoBInicio, int16_t turnoBFim, int16_t habilitado);
void sub_ez_cliente_cartao(int32_t id, int32_t numero, const char* nome, const char* tag, int16_t habilitado);
void sub_ez_leitura_cartao(int32_t id, int32_t numero, int32_t bomba, int64_t tag, double hora);
// The server's attendants, card clients, hoses and deliveries, one a line, in ordinal order:
//   "A id numero nome tag turnoAInicio turnoAFim turnoBInicio turnoBFim habilitado"
//   "C id numero nome tag habilitado placa limite validade"
//   "H id preco1 preco2 preco3 preco4 habilitada"
//   "D id"
// copied up to `tamanho` - 1 bytes and zero-terminated.
int32_t sub_ez_estado(char* destino, int32_t tamanho);
}
