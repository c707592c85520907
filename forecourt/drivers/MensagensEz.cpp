#include "forecourt/drivers/MensagensEz.hpp"

#include <utility>

namespace vorzo::equipamento {

namespace {

// The texts as the station's programs have always logged them, odd marks included.
constexpr std::pair<std::int32_t, std::string_view> kMensagens[] = {
    {1, "OBJECT_EXISTS_RESULT: O objeto que está sendo criado já existe."},
    {2, "OBJECT_DOES_NOT_EXIST_RESULT: O objeto referenciado não existe."},
    {3, "OBJECT_HAS_DEPENDANCIES_RESULT: Esse objeto não pode ser excluído, pois há outros objetos que fazem referência a ele"},
    {4, "INVALID_INTERFACE_RESULT: Ocorreu um erro interno entre em contato com o suporte técnico da EZTech para obter assistência."},
    {5, "INVALID_EVENTS_SOCKET_RESULT: Ocorreu um erro interno entre em contato com o suporte técnico da EZTech para obter assistência."},
    {6, "INVALID_OBJECT_LINK_RESULT: Um dos IDs passados ??representando um objeto relacionado faz referência a um objeto não existente."},
    {7, "INVALID_OBJECT_PARAMETER_RESULT: Um dos valores de propriedade passados ??está fora do intervalo."},
    {8, "NOT_LOGGED_ON_RESULT: O cliente não está conectado no momento."},
    {9, "ALREADY_LOGGED_ON_RESULT: Um cliente com este ID de cliente já está conectado."},
    {10, "INVALID_LOGON_RESULT: Ocorreu um erro interno entre em contato com o suporte técnico da EZTech para obter assistência."},
    {11, "INVALID_CLIENT_TYPE_RESULT: O tipo de cliente não é o cliente de banco de dados."},
    {12, "PUMP_NOT_RESPONDING_RESULT: A bomba não está respondendo."},
    {13, "PUMP_IN_USE_RESULT: A bomba não está inativa."},
    {14, "PUMP_ALREADY_RESERVED_RESULT: A bomba já tem uma reserva de pré-pagamento, pré-pagamento ou pagamento colocada."},
    {15, "PUMP_NOT_AVAILABLE_RESULT: A bomba tem uma entrega atual que não pode ser empilhada automaticamente."},
    {16, "PUMP_NOT_RESERVED_RESULT: A bomba não tem um lugar reservado para pré-impressão ou pré-pagamento."},
    {17, "PUMP_NOT_RESERVED_FOR_PREPAY_RESULT: A bomba não foi reservada para um pré-pagamento."},
    {18, "PUMP_NOT_RESERVED_BY_YOU_RESULT: A bomba não foi reservada por este cliente."},
    {19, "INVALID_PRESET_TYPE_RESULT: O tipo de pré-configuração solicitado não é permitido para este tipo de autorização"},
    {20, "INVALID_HOSE_MASK_RESULT: Nenhuma das mangueiras permitidas está configurada nesta bomba."},
    {21, "PUMP_NOT_RESERVED_FOR_PREAUTH_RESULT: A bomba não foi reservada para um preauth."},
    {22, "PREPAYS_NOT_PREMITTED_RESULT: Os pré-pagamentos não são permitidos nesta bomba."},
    {23, "PREAUTHS_NOT_PREMITTED_RESULT: Preauths não são permitidos nesta bomba."},
    {24, "PUMP_CANNOT_BE_AUTHED_RESULT: O modo de bomba não permite entregas pós-pagas."},
    {25, "PUMP_NOT_AUTHED_RESULT: A bomba não foi autorizada manualmente."},
    {26, "NO_DELIVERY_AVAILABLE_RESULT: A entrega solicitada não existe."},
    {27, "STACK_IS_DISABLED_RESULT: O empilhamento de entregas não é permitido nesta bomba."},
    {28, "NO_CURRENT_DELIVERY_RESULT: Esta bomba não tem entrega atual."},
    {29, "STACK_FULL_RESULT: A pilha de entrega para esta bomba está cheia."},
    {30, "PUMP_NOT_STOPPED_RESULT: A bomba não está temporariamente parada."},
    {31, "PUMP_NOT_DELIVERING_RESULT: A bomba não está entregando no momento."},
    {32, "INVALID_PRESET_AMOUNT_RESULT: O valor pré-ajustado é menor que o mínimo configurado."},
    {33, "PUMP_IS_STOPPED_RESULT: A bomba está temporariamente parada."},
    {34, "DELIVERY_ALREADY_LOCKED_RESULT: Esta entrega já foi bloqueada por você ou por outro cliente."},
    {35, "DELIVERY_IS_RESERVED_RESULT: A entrega foi feita como pré-pagamento ou pré-entrega e é reservada para outro EZClient."},
    {36, "DELIVERY_NOT_LOCKED_RESULT: A entrega não está bloqueada no momento."},
    {37, "DELIVERY_NOT_LOCKED_BY_YOU_RESULT: A entrega está bloqueada por outro cliente EZServer."},
    {38, "DELIVERY_TYPE_CANNOT_BE_STACKED_RESULT: Este tipo de entrega não pode ser empilhado."},
    {39, "DELIVERY_CANNOT_BE_CLEARED_AS_THIS_TYP: E_RESULT O tipo original da entrega não permite que seja apagado como este tipo."},
    {40, "DELIVERY_NOT_CURRENT_RESULT: A entrega não é a entrega atual."},
    {41, "INVALID_CLIENT_ID_RESULT: O ID do cliente atual não está conectado ao servidor."},
    {42, "DELIVERY_TERMINATED_RESULT: Uma entrega na bomba foi terminada e, portanto, a bomba não pode ser autorizada novamente."},
    {43, "HAS_CURRENT_DELIVERY_RESULT: A bomba tem uma entrega atual que não pode ser empilhada automaticamente."},
    {44, "ATTENDANT_NOT_LOGGED_ON_RESULT: O atendente sendo desconectado, não está conectado no momento."},
    {45, "ATTENDANT_ALREADY_LOGGED_ON_RESULT: A bomba na qual o atendente está tentando se conectar, já tem um atendente conectado."},
    {46, "PUMP_IN_WRONG_AUTH_MODE_RESULT: A bomba na qual o atendente está tentando se conectar não está em um dos modos de autorização do atendente."},
    {47, "PUMP_HAS_DELIVERIES_RESULT: A bomba que está sendo ligada / desligada tem entregas não limpas."},
    {51, "CTF_NOT_PREMITTED_RESULT: Reservado para uso de CTFs."},
    {52, "PUMP_NOT_RESERVED_FOR_CTF_RESULT: Reservado para uso de CTFs."},
    {53, "ZIGBEE_MODULE_TYPE_ERROR_RESULT: O tipo do dispositivo ZigBee é incompatível com a API que está sendo tentada."},
    {54, "DELAY_LOGON_RESULT: Está sendo feita uma tentativa de efetuar logon com um ID de cliente já em uso."},
    {55, "STANDALONE_AUTHMODE_ERROR_RESULT: O modo de autorização selecionado para a bomba é incompatível com a configuração independente do EZmod."},
    {56, "SERVER_CLIENT_INCOMPATIBLE_ERROR_RESULT: A versão do EZClient.DLL é incompatível com a versão do EZServer."},
    {57, "TAG_ALREADY_IN_USE_ERROR_RESULT: O novo valor de tag já está em uso por outro atendente de bomba ou cliente de cartão."},
    {58, "LOG_EVENT_ALREADY_ACKED_RESULT: O evento de log já foi limpo ou marcado."},
    {59, "BAD_SESSION_ID_RESULT: Um cliente com este ID e um ID de sessão diferente já está conectado."},
    {60, "SOCKETS_INUSE_RESULT: Um cliente não pode ser desconectado porque os soquetes ainda estão em uso,"},
    {61, "SOCKET_UNCHANGED_RESULT: Uma reconexão falhou no soquete inalterado."},
    {62, "INVALID_SOCKET_RESULT: Uma reconexão falhou devido a nenhum soquete atual."},
    {-1, "INVALID_HEADER_VERSION: Ocorreu um erro interno entre em contato com o suporte técnico da EZTech para obter assistência."},
    {-2, "INVALID_INTERFACE_VERSION: Ocorreu um erro interno entre em contato com o suporte técnico da EZTech para obter assistência."},
    {-3, "INVLAID_INTERFACE_ID: Ocorreu um erro interno entre em contato com o suporte técnico da EZTech para obter assistência."},
    {-4, "INVALID_FUNCTION_ID: Ocorreu um erro interno entre em contato com o suporte técnico da EZTech para obter assistência."},
    {-5, "INVALID_SOURCE_ID: Ocorreu um erro interno entre em contato com o suporte técnico da EZTech para obter assistência."},
    {-6, "INVALID_DESTINATION_ID: Ocorreu um erro interno entre em contato com o suporte técnico da EZTech para obter assistência."},
    {-7, "INVALID_OBJECT_ID: Ocorreu um erro interno entre em contato com o suporte técnico da EZTech para obter assistência."},
    {-8, "INVALID_SEQUENCE_NO: Ocorreu um erro interno entre em contato com o suporte técnico da EZTech para obter assistência."},
    {-9, "MSG_IN_BUFFER_OVERFLOW: Ocorreu um erro interno entre em contato com o suporte técnico da EZTech para obter assistência."},
    {-10, "MSG_OUT_BUFFER_OVERFLOW: Ocorreu um erro interno entre em contato com o suporte técnico da EZTech para obter assistência"},
    {-11, "PARAMETER_TYPE_MISMATCH: Ocorreu um erro interno entre em contato com o suporte técnico da EZTech para obter assistência."},
    {-12, "PARAMETER_COUNT_MISMATCH: Ocorreu um erro interno entre em contato com o suporte técnico da EZTech para obter assistência."},
    {-13, "SERVER_TIMEOUT: A chamada para o servidor expirou, embora um soquete de chamadas tenha sido aberto com sucesso."},
    {-14, "CONNECTION_BROKEN: A conexão com o servidor foi interrompida."},
    {-15, "SOCKET_READ_ERROR: O socket de leitura foi terminado."},
    {-16, "NO_MSG_ERROR: Não há eventos / mensagens em espera."},
    {-17, "SOCKET_WRITE_ERROR: O soquete de gravação foi finalizado."},
    {-18, "SERVER_NONASYNC_CALL: Ocorreu um erro interno entre em contato com o suporte técnico da EZTech para"},
    {-19, "SOCKET_NOT_CONNECTED: O soquete de chamada não está conectado no momento com o servidor."},
    {-20, "CLIENT_NOT_CONNECTED: O cliente não está atualmente conectado / logado no servidor."},
    {-21, "OCX_NOT_CONNECTED: O controle OCX não está conectado / conectado no momento ao servidor."},
    {-22, "INVALID_CLIENT_TYPE: O tipo de cliente conectado não permite esse tipo de chamada."},
    {-23, "INTERNAL_SERVER_ERROR: Ocorreu um erro interno não especificado, entre em contato com o suporte técnico da EZTech para assistência."},
};

}  // namespace

std::string_view MensagemRetornoEz(std::int32_t codigo) {
  for (const auto& [c, texto] : kMensagens)
    if (c == codigo) return texto;
  return {};
}

}  // namespace vorzo::equipamento
