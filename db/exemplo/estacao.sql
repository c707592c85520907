-- The sample station of the local run (tools/run --exemplo) and of its test: one company, POS
-- "001" with an open cash shift, what a sale needs and nothing more. Its open fuelings are not
-- here: they must carry the seal of the run's own integrity constant, so `vorzo_esquema
-- --abastecimentos N` adds them through the server's sealed write.
--
-- Loading it again empties first the tables it fills (the local run loads it only while the
-- database holds no sale). Plain statements with unqualified names: the test loads it into a
-- schema of its own.
--
--   company    POSTO EXEMPLO LTDA, SP, CNPJ 11.222.333/0001-81, IE 110.042.490.114
--   POS        key 1, code "001" (Conf/Pdv.ini: PDV=1), stock location 1; SAT on, NFC-e group
--              written and off; open shift 1 dated the day it is loaded
--   employee   "0001" ANA SOUZA, CPF 529.982.247-25 (the attendant of every sample fueling)
--   customers  "00001" the final consumer (cash term "001"); "00002" TRANSPORTES ALFA,
--              CNPJ 11.444.777/0001-61, on the note term "005" (also card term "011")
--   products   10 "00010" GASOLINA COMUM (fuel, ANP 320102001, web reference WEB00010) at 6.29;
--              20 "00020" AGUA MINERAL 500ML (shop, web reference WEB00020) at 3.50
--   forecourt  nozzle "01" of tank 1 with GASOLINA, on POS "001"
--   acquirer   "010" credit VISA (paid 30 days on)

DELETE FROM cripto;
DELETE FROM abastecimentos;
DELETE FROM bombas;
DELETE FROM tanques;
DELETE FROM configpista;
DELETE FROM administradora;
DELETE FROM ibpt;
DELETE FROM anp;
DELETE FROM saldo_estoque;
DELETE FROM estoque;
DELETE FROM produto_cbarra;
DELETE FROM produtos;
DELETE FROM clientes_prazo;
DELETE FROM subprazo;
DELETE FROM prazos;
DELETE FROM clientes;
DELETE FROM funcionarios;
DELETE FROM fechacaixa;
DELETE FROM pdv;
DELETE FROM empresa;

INSERT INTO empresa (idq, razao_social, nome, cnpj, inscricao_estadual, endereco, numero, bairro, cidade, estado, cep,
                     cod_cidade, fone, unn_ds_versao_ibpt)
VALUES (1, 'POSTO EXEMPLO LTDA', 'POSTO EXEMPLO', '11.222.333/0001-81', '110.042.490.114', 'Av. São João', '1500',
        'Centro', 'São Paulo', 'SP', '01035-100', 3550308, '1133334444', '26.1.A');

INSERT INTO pdv (idq, pdv, codpdv, tipo, pdv_cd_estoque) VALUES (1, 'PISTA 1', '001', 'P', 1);
INSERT INTO fechacaixa (dtmov, codpdv, turno, idq, cai_cd_caixa, fechado, matricula, cai_cd_turno)
VALUES (CURRENT_DATE, '001', '1', 1, 1, 'N', '0001', 1);

INSERT INTO funcionarios (idq, matr, nome, cpf) VALUES (1, '0001', 'ANA SOUZA', '529.982.247-25');

INSERT INTO clientes (cli_cod_a, idq, cli_nome_a, cli_rsocial_a, cgc, cpf, cgccpf, ativo, estado, cidade, cod_cidade,
                      endereco, numero_endereco, bairro, cep, inscest, codpra)
VALUES ('00001', 1, 'CONSUMIDOR FINAL', 'CONSUMIDOR FINAL', '', '', '', 'S', 'SP', 'São Paulo', 3550308,
        'Rua do Consumidor', '1', 'Centro', '01001-000', '', '001'),
       ('00002', 2, 'TRANSPORTES ALFA', 'TRANSPORTES ALFA E OMEGA RODOVIARIOS LTDA', '11.444.777/0001-61', '',
        '11.444.777/0001-61', 'S', 'SP', 'São Paulo', 3550308, 'Rua Direita', '10', 'Sé', '01002-000',
        '110.042.490.114', '005');
INSERT INTO prazos (idq, codpra, nompra, praven, tpprazo, ativo, pradias, pra_cd_qtd_parcelas) VALUES
  (1, '001', 'A VISTA', 'C', 'DINHEIRO', 'S', 0, 1),
  (2, '011', 'CARTAO', 'C', 'CARTÃO', 'S', 0, 1),
  (3, '005', 'NOTA QUINZENAL', 'B', 'NOTAS', 'S', 0, 1);
-- The note term falls due on the 25th for a movement on days 1-15, on the 10th of the next month
-- for days 16-31.
INSERT INTO subprazo (codpra, sequen, vendasde, vendasate, vence, fator) VALUES
  ('005', 1, '1', '15', '25', 0), ('005', 2, '16', '31', '10', 0);
INSERT INTO clientes_prazo (cliente, codpra, padrao) VALUES
  ('00001', '001', 'S'), ('00002', '005', 'S'), ('00002', '011', 'N');

INSERT INTO produtos (idq, codpro, nompro, descricao_resumida, tpprod, codgru, valvenda, qtdeat, ativo,
                      vendeestoquenegativo, cstsai, pericmse, custo, ncm, codigo_anp, uni, pro_ds_cfop_saida,
                      cst_pis_sai, perpis, cst_cofins_sai, percof, pro_ds_referencia)
VALUES
  (10, '00010', 'GASOLINA COMUM', 'GASOLINA', 'COMBUSTIVEL', '001', 6.29, 10000, 'S', 'S', '060', 0, 4.80, '27101259',
   '320102001', 'LT', '5656', '04', 0, '04', 0, 'WEB00010'),
  (20, '00020', 'AGUA MINERAL 500ML', 'AGUA', 'PRODUTO', '002', 3.50, 100, 'S', 'S', '000', 18, 1.20, '22011000',
   NULL, 'UN', '5102', '01', 1.65, '01', 7.6, 'WEB00020');
INSERT INTO produto_cbarra (codproduto, cbarra, pcb_bl_principal) VALUES ('00020', '7891000100103', true);
INSERT INTO estoque (est_cd_estoque, est_bl_venda_pdv) VALUES (1, true);
INSERT INTO saldo_estoque (sle_cd_produto, sle_cd_estoque, sle_vl_estoque, sle_vl_padrao) VALUES
  (10, 1, 10000, 0), (20, 1, 100, 0);
INSERT INTO anp (anp_ds_codigo_anp, anp_ds_produto) VALUES ('320102001', 'GASOLINA C COMUM');
INSERT INTO ibpt (ncm, aliqnac, aliqimp, aliqestadual, aliqmunicipal) VALUES
  ('27101259', 13.45, 15.2, 18, 0), ('22011000', 7.5, 9.1, 18, 1.5);

INSERT INTO tanques (codtan, idq, qtdeat) VALUES (1, 1, 10000);
INSERT INTO bombas (codbom, codpro, codtan, codpdv, bic_fl_ativo) VALUES ('01', '00010', 1, '001', 'S');

INSERT INTO administradora (idq, codadm, nomadm, tipocartao, adm_tx_descricao_lio, ativo, semanal, dias,
                            adm_fl_venc_fim_de_semana, adm_fl_contabilizar_fds)
VALUES (10, '010', 'VISA CREDITO', 'C', 'VISA', 'S', 'C', 30, 'S', 'S');

-- The POS's settings: it issues SAT; the NFC-e group is written as a station has it, but off
-- (NFCE_USA_NFCE "NAO"): set it to "SIM" only with a certificate, a CSC and the authorities'
-- addresses in place.
INSERT INTO configpista (codpdv, grupo, chave_configuracao, valor_configuracao, valor_padrao) VALUES
  ('001', 'SAT', 'SAT_USA_SAT', 'SIM', NULL),
  ('001', 'NFCE', 'NFCE_USA_NFCE', 'NAO', NULL),
  ('001', 'NFCE', 'NFCE_SERIE', '1', NULL),
  ('001', 'NFCE', 'NFCE_AMBIENTE', '2', NULL),
  ('001', 'NFCE', 'NFCE_CSC_ID', '000001', NULL),
  ('001', 'NFCE', 'NFCE_CSC_DESC', 'TROQUE-PELO-CSC-DA-ESTACAO', NULL),
  ('001', 'PDV', 'PDV_UTILIZA_TEF', 'NAO', NULL);
