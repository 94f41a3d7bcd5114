/* A few documents to try the payment calls on: a fee document with three
   taxes (one paid already), a penal decree with no payment yet, a penal
   decree paid in part, and a plain letter. Run it after paysync.sql. */

INSERT INTO Documents (doc_id, doc_number, doc_date, doc_title, doc_plugid, doc_owner)
    VALUES (1001, 'TX-2025-0417', '03.11.2025', 'Local taxes 2025, Ivanov', 1, 'CASHDESK');
INSERT INTO Documents (doc_id, doc_number, doc_date, doc_title, doc_plugid, doc_owner)
    VALUES (2001, 'NP-118/2025', '12.11.2025', 'Penal decree 118/2025', 3, 'INSPECTOR');
INSERT INTO Documents (doc_id, doc_number, doc_date, doc_title, doc_plugid, doc_owner, doc_fnum)
    VALUES (2002, 'NP-131/2025', '20.11.2025', 'Penal decree 131/2025', 3, 'INSPECTOR', '4471/01.12.25');
INSERT INTO Documents (doc_id, doc_number, doc_date, doc_title, doc_plugid, doc_owner)
    VALUES (3001, 'IN-5520', '01.12.2025', 'Letter from the district office', 7, 'REGISTRY');

INSERT INTO TaxInfo (ti_toid, ti_docid, ti_taxcode, ti_name, ti_duesum, ti_duedate, ti_flags)
    VALUES (101, 1001, '442100', 'Property tax', 120.00, '30.06.2025', '0000');
INSERT INTO TaxInfo (ti_toid, ti_docid, ti_taxcode, ti_name, ti_duesum, ti_duedate, ti_flags)
    VALUES (102, 1001, '442400', 'Waste collection fee', 85.40, '30.06.2025', '0000');
INSERT INTO TaxInfo (ti_toid, ti_docid, ti_taxcode, ti_name, ti_duesum, ti_duedate, ti_fnum, ti_fid,
                     ti_fdate, ti_paidsum, ti_DDS, ti_lihvi, ti_FallSum, ti_flags, ti_coment)
    VALUES (103, 1001, '442500', 'Vehicle tax', 64.00, '30.06.2025', '0000381', 7, '14.05.2025 10:32',
            64.00, 0.00, 0.00, 64.00, '1000', 'paid at desk 2');

INSERT INTO punitivedecree (pdec_id, pdec_number, pdec_issued, pdec_violator, pdec_fine)
    VALUES (2001, '118/2025', '12.11.2025', 'Petrov', 50.00);
INSERT INTO punitivedecree (pdec_id, pdec_number, pdec_issued, pdec_violator, pdec_fine, pdec_payinfo,
                            pdec_paysum, pdec_paydate)
    VALUES (2002, '131/2025', '20.11.2025', 'Georgiev', 200.00,
            '          4471/01.12.25  100.00' || ASCII_CHAR(10), 100.00, '01.12.2025');
