/* The document-management tables that the payment library reads and
   writes, with the columns around them that the document-management system
   keeps. For development and tests: the system's own database has its own
   definitions. Dialect 1, default character set WIN1251; run it on an empty
   database. Statements end with ";" and contain none. */

CREATE TABLE Documents (
    doc_id        INTEGER NOT NULL,
    doc_number    VARCHAR(30),
    doc_date      DATE,
    doc_title     VARCHAR(200),
    doc_plugid    INTEGER,
    doc_state     SMALLINT DEFAULT 0 NOT NULL,
    doc_owner     VARCHAR(31),
    doc_fnum      VARCHAR(50),
    Doc_Price     NUMERIC(15,2),
    doc_note      BLOB SUB_TYPE TEXT,
    doc_created   TIMESTAMP DEFAULT 'NOW',
    CONSTRAINT pk_documents PRIMARY KEY (doc_id)
);

CREATE TABLE TaxInfo (
    ti_toid       INTEGER NOT NULL,
    ti_docid      INTEGER,
    ti_taxcode    VARCHAR(10),
    ti_name       VARCHAR(100),
    ti_duesum     NUMERIC(15,2),
    ti_duedate    DATE,
    ti_fnum       VARCHAR(30),
    ti_fid        INTEGER,
    ti_fdate      TIMESTAMP,
    ti_paidsum    NUMERIC(15,2),
    ti_DDS        NUMERIC(15,2),
    ti_lihvi      NUMERIC(15,2),
    ti_FallSum    NUMERIC(15,2),
    ti_flags      VARCHAR(20) DEFAULT '0000' NOT NULL,
    ti_coment     VARCHAR(250),
    ti_modified   TIMESTAMP,
    CONSTRAINT pk_taxinfo PRIMARY KEY (ti_toid),
    CONSTRAINT fk_taxinfo_document FOREIGN KEY (ti_docid) REFERENCES Documents (doc_id)
        USING INDEX ix_taxinfo_docid
);

CREATE TABLE punitivedecree (
    pdec_id       INTEGER NOT NULL,
    pdec_number   VARCHAR(20),
    pdec_issued   DATE,
    pdec_violator VARCHAR(100),
    pdec_fine     NUMERIC(15,2),
    pdec_payinfo  BLOB SUB_TYPE TEXT,
    pdec_paysum   NUMERIC(15,2),
    pdec_paydate  DATE,
    CONSTRAINT pk_punitivedecree PRIMARY KEY (pdec_id),
    CONSTRAINT fk_punitivedecree_document FOREIGN KEY (pdec_id) REFERENCES Documents (doc_id)
        USING INDEX ix_punitivedecree_document
);

CREATE INDEX ix_documents_plugid ON Documents (doc_plugid);
