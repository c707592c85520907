#pragma once
// A forecourt controller (table concentrador): how it is reached, which protocol it speaks and how
// the reading cycle treats its fuelings. The controller makes, on first use, the driver of its
// protocol from the driver table of its environment (AmbientePista.hpp) and shares its nozzle
// list with it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "forecourt/AmbientePista.hpp"
#include "forecourt/Equipamento.hpp"
#include "framework/DataHora.hpp"
#include "framework/Entidade.hpp"
#include "framework/GenericDAO.hpp"

namespace vorzo {

class TConexao;
class TDataSetMemoria;

class TConcentrador : public TEntidade<TConcentrador> {
 public:
  int32_t con_cd_concentrador = 0;         // nozzles point to it
  std::string con_ds_stringstatus;         // last status text (reading cycle)
  std::string con_ds_ip;                   // address for TCP
  int32_t con_cd_porta_tcp = 0;            // main TCP port (reading cycle)
  int32_t con_cd_porta_tcp_aux = 0;        // auxiliary TCP port (presets)
  int32_t con_cd_porta_serial = 0;         // n of "COMn"
  std::string con_fl_usa_rede;             // "S": TCP, anything else serial
  std::string con_ds_modelo;               // see getModelo
  std::string con_ds_protocolo;            // chooses the driver
  TDateTime con_ts_ultimaleitura;
  int32_t con_cd_tempo_retorno = 0;        // return time of card prices
  bool con_bl_usa_cartao_preco = false;
  bool con_bl_encerrante_fiscal = false;
  bool con_bl_abst_valor_zerado = false;
  std::string con_ds_mac;                  // identity of the machine that claimed the controller
  int32_t con_cd_ultimo_reg = 0;           // last controller register read
  bool con_bl_dupla_identificacao = false; // fuelings carry two identification cards
  bool con_bl_leitura_abast_bloq = false;  // never written by updates
  bool con_bl_descartar_abast_bico = false;
  bool con_bl_ler_status = false;
  bool con_bl_verificar_data_caixa = false;
  bool con_bl_leitura_abast_bloq_caixa = false;
  int32_t con_cd_limite_descontinuidade = 0;
  bool con_bl_sincronizar_idf = false;
  std::string con_fl_integracaoweb;
  bool con_bl_atualizar_horario = false;   // set the controller's clock after connecting

  static TDescricaoEntidade Descrever();

  // The environment its driver is made in (copies of the controller share it); until one is
  // given, the process's own.
  void Ambiente(PAmbientePista ambiente);
  const PAmbientePista& Ambiente();

  // The driver, made on first use from con_ds_protocolo (exact text) by the environment's driver
  // table, which it hands to the driver; null when the protocol names no driver. Raises "Função LerBicos não foi chamada." for a protocol whose driver needs
  // the nozzles before they were loaded.
  equipamento::PEquipamento Equipamento();
  // Replaces the driver (null: the next read makes one again).
  void Equipamento(equipamento::PEquipamento driver);
  // Lets the controller go: the driver goes (its port, serial or TCP, closes with it, unless a
  // caller still holds it) and the controller is no longer connected. True when there was a
  // driver.
  bool Desconectar();

  // Connects the driver through the main TCP port, or the auxiliary one when asked, or the
  // serial port; answers the driver's result. Any failure, a protocol without driver among
  // them, is logged and raised as "Erro ao conectar no Equipamento: " + its message.
  bool Conectar(bool pConectarComPortaAuxiliar);

  // Loads the active nozzles of this controller once; a second call keeps the list.
  void lerBicos(TConexao& vConexao);
  // The list the controller shares with its driver (never null).
  const equipamento::PListaBicos& Bicos() const;

  equipamento::TModeloEquipamento getModelo() const;
  equipamento::TEquipamentoProtocolo getProtocolo() const;
  equipamento::TTipoStringFull getTipoStrinFull() const;
  bool gravaComando(std::string_view pString) { (void)pString; return true; }

  // The result of the last Conectar as the caller stored it; a lost link sets it false.
  bool Conectado() const;
  void SetConectado(bool valor);

 private:
  // Shared by copies of the controller, and reached by the driver's lost-link notice without the
  // driver holding the controller (a driver outliving it then changes nothing).
  struct Estado {
    bool conectado = false;
    equipamento::PListaBicos bicos = std::make_shared<equipamento::TListaBicos>();
    equipamento::PEquipamento driver;
    PAmbientePista ambiente;
  };
  std::shared_ptr<Estado> estado_ = std::make_shared<Estado>();
};

class TConcentradorDao : public TGenericDAO<TConcentrador> {
 public:
  using TGenericDAO::TGenericDAO;

  // Empties the table (giving it its fields when it has none) and appends one row per
  // controller; con_bl_ativo tells whether this machine claimed the controller.
  void consultar(TDataSetMemoria& pCds);
  // The status text of the controller with that code, or of the first one when the code is
  // below 1; empty when none.
  std::string GetStringStatus(int32_t pConCdConcentrador);
  TConcentrador lerUnico();
  std::vector<TConcentrador> getListConcentrador();
  // Reloads the controller's columns from its row.
  void refresh(TConcentrador& pConcentrador);
};

}  // namespace vorzo
